#include "app/shell/CaptureWarnings.h"

#include "app/shell/DeviceMenus.h"
#include "app/strings/StringTable.h"

#include <QProcess>
#include <QStandardPaths>

namespace tovik {
namespace {

constexpr float silentMicrophone = 1e-5f;
constexpr float silentSystem = 1e-6f;
constexpr auto firstRecheck = std::chrono::seconds(15);
constexpr auto recheckInterval = std::chrono::seconds(60);

}  // namespace

bool openSoundSettings() {
    const QString program = QStandardPaths::findExecutable("pavucontrol");
    return !program.isEmpty() && QProcess::startDetached(program, {});
}

CaptureWarningEnvironment CaptureWarningEnvironment::system(std::function<void(const std::string&)> useMicrophone,
                                                            std::function<void()> openSound, AlertPresenter alert) {
    CaptureWarningEnvironment environment;
    environment.preferredMicrophone = [] { return tovik::preferredMicrophone(); };
    environment.lidClosed = [] { return isLidClosed(); };
    environment.isBuiltIn = isBuiltInMicrophone;
    environment.microphoneName = [](uint32_t id) { return deviceName(id, AudioScope::input); };
    environment.alternativeMicrophone = [](std::optional<uint32_t> excluding) {
        return tovik::alternativeMicrophone(excluding);
    };
    environment.useMicrophone = std::move(useMicrophone);
    environment.openSoundSettings = openSound;
    // This platform has no privacy pane for the computer's sound: its sound settings are the place.
    environment.openPrivacySettings = openSound;
    environment.alert = std::move(alert);
    return environment;
}

CaptureWarnings::CaptureWarnings(CaptureWarningEnvironment environment, SystemAudioCheck& systemAudio)
    : environment_(std::move(environment)), systemAudio_(systemAudio) {}

void CaptureWarnings::recordingStarted(SystemAudioCheck::State before) {
    const uint64_t recording = ++recording_;
    running_ = true;
    micWarningShown_ = false;
    systemAudioWarningShown_ = false;
    systemAudioRecheckAt_ = environment_.now() + firstRecheck;
    checkMicrophone(0, {});
    if (!isRunning(recording)) {
        return;
    }
    systemAudio_.checkOnce([this, recording, before](std::optional<bool> heard) {
        answerAtStart(recording, before, heard);
    });
}

void CaptureWarnings::recordingStopped() { running_ = false; }

void CaptureWarnings::tick(double elapsed, const CapturePeaks& peaks) {
    if (!running_) {
        return;
    }
    checkMicrophone(elapsed, peaks);
    recheckSystemAudio(peaks);
}

void CaptureWarnings::checkMicrophone(double elapsed, const CapturePeaks& peaks) {
    if (micWarningShown_ || !running_) {
        return;
    }
    const auto microphone = environment_.preferredMicrophone();
    const bool lid = microphone && environment_.lidClosed() && environment_.isBuiltIn(*microphone);
    const bool silent = elapsed >= 6 && peaks.microphone < silentMicrophone;
    if (!lid && !silent) {
        return;
    }
    micWarningShown_ = true;
    const std::string name = (microphone ? environment_.microphoneName(*microphone) : std::nullopt).value_or("?");
    const auto alternative = environment_.alternativeMicrophone(microphone);
    Alert alert{localizedText("micwarn.title", "Je gesprekspartner hoort je misschien niet"),
                lid ? localizedText("micwarn.lid",
                                    "Het systeem gebruikt “%@” als microfoon, maar die staat uit omdat de klep dicht "
                                    "is. Bel-apps en Tovik horen je dan niet.",
                                    {name})
                    : localizedText("micwarn.silent",
                                    "De microfoon “%@” geeft geen geluid. Bel-apps en Tovik horen je dan niet. Staat "
                                    "hij gedempt of is hij niet aangesloten?",
                                    {name}),
                {}};
    if (alternative) {
        alert.buttons.push_back(localizedText("micwarn.use", "Gebruik “%@”", {alternative->name}));
    }
    alert.buttons.push_back(localizedText("micwarn.settings", "Open geluidsinstellingen…"));
    alert.buttons.push_back(localizedText("micwarn.ignore", "Negeer"));
    const int answer = environment_.alert(alert) - (alternative ? 1 : 0);
    if (answer == -1 && alternative) {
        environment_.useMicrophone(alternative->uid);
    } else if (answer == 0) {
        environment_.openSoundSettings();
    }
}

void CaptureWarnings::answerAtStart(uint64_t recording, SystemAudioCheck::State before, std::optional<bool> heard) {
    if (!heard) {
        return;
    }
    if (*heard) {
        heardSystemAudio(recording);
        return;
    }
    if (before != SystemAudioCheck::State::denied && isRunning(recording)) {
        const auto duration = std::chrono::seconds(before == SystemAudioCheck::State::allowed ? 4 : 30);
        systemAudio_.check(duration, [this, recording](std::optional<bool> again) {
            if (!again) {
                return;
            }
            *again ? heardSystemAudio(recording) : showSystemAudioWarning(recording);
        });
        return;
    }
    showSystemAudioWarning(recording);
}

void CaptureWarnings::heardSystemAudio(uint64_t recording) {
    if (isRunning(recording)) {
        systemAudioRecheckAt_ = Clock::time_point::max();
    }
}

void CaptureWarnings::recheckSystemAudio(const CapturePeaks& peaks) {
    if (systemAudioWarningShown_ || environment_.now() < systemAudioRecheckAt_) {
        return;
    }
    if (peaks.system >= silentSystem || !systemAudio_.otherAppPlaysAudio()) {
        return;
    }
    systemAudioRecheckAt_ = environment_.now() + recheckInterval;
    ++rechecks_;
    const uint64_t recording = recording_;
    systemAudio_.checkOnce([this, recording](std::optional<bool> heard) {
        if (!heard) {
            return;
        }
        *heard ? heardSystemAudio(recording) : showSystemAudioWarning(recording);
    });
}

void CaptureWarnings::showSystemAudioWarning(uint64_t recording) {
    // A recording that ended meanwhile is not warned about: the user can do nothing for it now.
    if (systemAudioWarningShown_ || !isRunning(recording)) {
        return;
    }
    systemAudioWarningShown_ = true;
    const int answer = environment_.alert(
        {localizedText("syswarn.title", "Het geluid van je computer wordt niet opgenomen"),
         localizedText("syswarn.text",
                       "Tovik krijgt geen geluid van je computer binnen. Deze opname heeft alleen je microfoon: de "
                       "andere kant van een gesprek ontbreekt.\n\nControleer of de geluidsserver draait en Tovik "
                       "toegang geeft tot het systeemgeluid, en start de opname opnieuw."),
         {localizedText("permcheck.open", "Open instellingen…"),
          localizedText("syswarn.continue", "Ga door met alleen microfoon")}});
    if (answer == 0) {
        environment_.openPrivacySettings();
    }
}

}  // namespace tovik
