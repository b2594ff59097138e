// The delegate's dictation: the controller made with the application's alerts, tray refresh,
// player, warm-up and recogniser.
#include "app/shell/TovikApp.h"

#include "app/recording/Permissions.h"
#include "app/shell/Dictation.h"
#include "app/shell/SpeechModels.h"
#include "playback/NowPlayingController.h"
#include "playback/SharedPlayer.h"

#include <QApplication>

namespace tovik {

void TovikApp::makeDictation() {
    Dictation::Services services;
    services.alert = [this](const Alert& alert) { return ask(alert); };
    services.refresh = [this] { refreshStatusMenu(); };
    services.beep = [] { QApplication::beep(); };
    // No named system sounds on the desktop: the secure-input sound is the beep.
    services.playSound = [](const std::string&) { QApplication::beep(); };
    services.pausePlayer = [] {
        if (applicationNowPlaying()) sharedPlayer().pause(PauseReason::dictationStarted);
    };
    services.missingModels = [this]() -> std::optional<std::string> {
        if (speechRecogniserFilesPresent(services_.modelsFolder)) return std::nullopt;
        return services_.missingModelsMessage ? services_.missingModelsMessage() : std::string();
    };
    services.microphoneAllowed = [] { return Permissions::microphone(); };
    services.transcribe = services_.transcribeDictation;
    services.warmUp = [this] { warmSpeechModels(); };
    if (services_.dictationLimit) services.limit = *services_.dictationLimit;
    dictation_ = std::make_unique<Dictation>(std::move(services));

    // The dictate key and the keys that end a dictation reach it through the hot keys; the tray
    // shows its waveform, its clock and the paste hint.
    Dictation* dictation = dictation_.get();
    dictation->stopKeys = [this](bool on) { setDictationStopKeys(on); };
    dictation->onPasteHint = [this] { showPasteHint(); };
    setDictationControls({[dictation] { return dictation->isCapturing(); }, [dictation] { return dictation->isBusy(); },
                          [dictation] { dictation->start(); },
                          [dictation](const QString& reason) { dictation->finish(reason); },
                          [dictation] { dictation->cancel(); }});
    connect(dictation, &Dictation::stateChanged, this, [this, dictation] {
        std::optional<StatusTime> since;
        if (const auto listening = dictation->listeningSince()) {
            // The dictation's clock is steady; the tray's clock line reads wall time.
            since = std::chrono::system_clock::now() -
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(Dictation::Clock::now() - *listening);
        }
        setDictationState(dictation->isCapturing(), since, dictation->isBusy());
    });
}

}  // namespace tovik
