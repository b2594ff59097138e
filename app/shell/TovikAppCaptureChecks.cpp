// The checks that a recording will be complete: after launch, whether the microphone and the
// computer's own sound can be recorded; while recording, the capture warnings.
#include "app/shell/TovikApp.h"

#include "app/capture/Recorder.h"
#include "app/capture/RecorderStats.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/presentation/Activity.h"
#include "app/shell/CaptureWarnings.h"
#include "app/shell/LaunchPermissionCheck.h"
#include "app/strings/StringTable.h"

#include <QPointer>

namespace tovik {

// Turns one repeated notification into start, stop and tick events for the capture warnings by
// comparing the current recorder's pointer with the one seen last. The launch path is separate:
// checkPermissionsAfterLaunch runs the sound self-test only when the stored state is denied, and
// both of its routes end in showLaunchPermissionAlert, which asks the question and acts on the
// answer.
void TovikApp::recordingChanged() {
    const Recorder* recorder = services_.recording->recorder();
    if (recorder != lastRecorder_) {
        // A recorder replaced directly by another gives a stop and then a start in the same call.
        // The call that first sees a recorder does not tick; ticks wait for a later call and a
        // known start date.
        if (lastRecorder_) {
            captureWarnings_->recordingStopped();
        }
        lastRecorder_ = recorder;
        if (recorder) {
            captureWarnings_->recordingStarted(SystemAudioCheck::storedState(standardDefaults()));
        }
    } else if (recorder && recorder->startDate()) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::system_clock::now() - *recorder->startDate()).count();
        captureWarnings_->tick(elapsed, {recorder->stats().microphonePeak(), recorder->stats().systemPeak()});
    }
    followMarkKey();
    refreshStatusMenu();
}

void TovikApp::openSoundSettingsOrExplain() {
    if (services_.openSoundSettings()) {
        return;
    }
    ask({localizedText("sound.settingsMissing", "Geen geluidsinstellingen gevonden"),
         localizedText("sound.settingsMissing.text",
                       "Tovik vindt geen geluidsinstellingen (pavucontrol). Kies de microfoon en de uitvoer in het "
                       "geluidsmenu van je desktop, of installeer pavucontrol."),
         {"OK"}});
}

void TovikApp::checkPermissionsAfterLaunch() {
    if (!sharedDefaults().boolValue(PreferenceKey::permissionsCheckAtLaunch).value_or(true) || services_.recording->isRecording()) {
        return;
    }
    if (SystemAudioCheck::storedState(standardDefaults()) != SystemAudioCheck::State::denied) {
        showLaunchPermissionAlert(false);
        return;
    }
    // The self-test may answer after this object is gone, so the callback holds it weakly.
    QPointer<TovikApp> self(this);
    services_.systemAudioCheck->checkOnce([self](std::optional<bool> heard) {
        if (self) {
            // No result is not the same as silence: an empty optional compares unequal to false,
            // so only a definite false reports the computer's sound as missing.
            self->showLaunchPermissionAlert(heard == false);
        }
    });
}

void TovikApp::showLaunchPermissionAlert(bool systemAudioMissing) {
    // Checked again: the self-test takes time, and a recording may have started meanwhile.
    if (services_.recording->isRecording()) {
        return;
    }
    const auto alert = launchPermissionAlert(!services_.microphoneUsable(), systemAudioMissing);
    if (!alert) {
        return;
    }
    permissionAlertShown_ = true;
    const int answer = ask(*alert);
    // The answer carries the button index and the suppressed flag in one int. Negative answers
    // must be ruled out first: -1 has all its bits set and would otherwise read as suppressed.
    if (answer >= 0 && (answer & Alert::suppressed)) {
        sharedDefaults().setBool(PreferenceKey::permissionsCheckAtLaunch, false);
    }
    // With the flag masked off, button 0 opens the settings whether or not the box was ticked.
    if (answer >= 0 && (answer & ~Alert::suppressed) == 0) {
        showSettings();
    }
}

}  // namespace tovik
