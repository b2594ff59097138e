#include "app/shell/CaptureChecks.h"

#include "app/capture/Recorder.h"
#include "app/capture/RecorderStats.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/recording/Permissions.h"
#include "app/shell/CaptureWarnings.h"
#include "app/shell/DeviceMenus.h"
#include "app/shell/Dictation.h"
#include "app/shell/LaunchPermissionCheck.h"
#include "app/shell/ShellContext.h"
#include "app/strings/StringTable.h"

#include <QPointer>
#include <QTimer>

namespace tovik {

CaptureChecks::CaptureChecks(ShellContext& context, DeviceMenus& deviceMenus, const Dictation& dictation,
                             QObject* parent)
    : QObject(parent),
      context_(context),
      dictation_(dictation),
      warnings_(std::make_unique<CaptureWarnings>(
          CaptureWarningEnvironment::system([&deviceMenus](const std::string& uid) { deviceMenus.setMicrophone(uid); },
                                            [this] { openSoundSettingsOrExplain(); },
                                            [this](const Alert& alert) { return context_.ask(alert); }),
          *context_.services().systemAudioCheck)) {
    connect(&dictation_, &Dictation::stateChanged, this, &CaptureChecks::dictationChanged);
}

bool CaptureChecks::dictationRunning() const {
    return dictation_.isCapturing() || dictation_.isBusy() || dictation_.startsPending() > 0;
}

void CaptureChecks::dictationChanged() {
    if (!waitingAlert_ || dictationRunning()) {
        return;
    }
    // The text is pasted after the dictation's last change: the alert comes once that is done.
    QTimer::singleShot(afterDictationDelayMs, this, [this] {
        if (!waitingAlert_ || dictationRunning()) {
            return;
        }
        const bool missing = *waitingAlert_;
        waitingAlert_.reset();
        showLaunchPermissionAlert(missing);
    });
}

CaptureChecks::~CaptureChecks() = default;

void CaptureChecks::recordingChanged() {
    const Recorder* recorder = context_.services().recording->recorder();
    if (recorder != lastRecorder_) {
        if (lastRecorder_) {
            warnings_->recordingStopped();
        }
        lastRecorder_ = recorder;
        if (recorder) {
            warnings_->recordingStarted(SystemAudioCheck::storedState(standardDefaults()));
        }
    } else if (recorder && recorder->startDate()) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::system_clock::now() - *recorder->startDate()).count();
        warnings_->tick(elapsed, {recorder->stats().microphonePeak(), recorder->stats().systemPeak()});
    }
}

void CaptureChecks::openSoundSettingsOrExplain() {
    if (context_.services().openSoundSettings()) {
        return;
    }
    context_.ask({localizedText("sound.settingsMissing", "Geen geluidsinstellingen gevonden"),
                  localizedText("sound.settingsMissing.text",
                                "Tovik vindt geen geluidsinstellingen (pavucontrol). Kies de microfoon en de uitvoer "
                                "in het geluidsmenu van je desktop, of installeer pavucontrol."),
                  {"OK"}});
}

void CaptureChecks::scheduleAfterLaunch(bool check) {
    scheduled_ = check;
    if (check) {
        QTimer::singleShot(permissionCheckDelayMs, this, [this] { checkPermissionsAfterLaunch(); });
    }
}

void CaptureChecks::checkPermissionsAfterLaunch() {
    if (!sharedDefaults().boolValue(PreferenceKey::permissionsCheckAtLaunch).value_or(true) ||
        context_.services().recording->isRecording()) {
        return;
    }
    if (SystemAudioCheck::storedState(standardDefaults()) != SystemAudioCheck::State::denied) {
        showLaunchPermissionAlert(false);
        return;
    }
    QPointer<CaptureChecks> self(this);
    context_.services().systemAudioCheck->checkOnce([self](std::optional<bool> heard) {
        if (self) {
            self->showLaunchPermissionAlert(heard == false);
        }
    });
}

void CaptureChecks::showLaunchPermissionAlert(bool systemAudioMissing) {
    // Checked again: the self-test takes time, and a recording may have started meanwhile.
    if (context_.services().recording->isRecording()) {
        return;
    }
    const auto alert = launchPermissionAlert(!context_.services().microphoneUsable(), systemAudioMissing);
    if (!alert) {
        return;
    }
    if (dictationRunning()) {
        waitingAlert_ = systemAudioMissing;
        return;
    }
    const int answer = context_.ask(*alert);
    if (answer >= 0 && (answer & Alert::suppressed)) {
        Permissions::setCheckAtLaunch(false);
    }
    if (answer >= 0 && (answer & ~Alert::suppressed) == 0) {
        context_.services().openSettings(std::nullopt);
    }
}

}  // namespace tovik

#include "moc_CaptureChecks.cpp"
