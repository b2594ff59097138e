// The speech models as the application keeps them ready: where they are looked for (whether they
// ship with the application, then nothing is downloaded, and whether the recogniser's files are
// all there), the download that the tray's model line follows, and the warm-up of the recogniser.
#pragma once

#include "app/threads/WorkerThread.h"

#include <QObject>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tovik {

class ModelDownloader;
class ShellContext;

// The models folder is the application's own, not the default recordings folder's ".models".
bool speechModelsShipWithApplication();
// The recogniser's six files are present in the "sayo" folder of `modelsFolder` (none: the
// application's models folder).
bool speechRecogniserFilesPresent(const std::optional<std::filesystem::path>& modelsFolder);

class SpeechModels : public QObject {
    Q_OBJECT
public:
    explicit SpeechModels(ShellContext& context, QObject* parent = nullptr);

    // Where the models do not ship with the application: the download (again, after a failure).
    void startModelDownloadIfNeeded();
    // Some seconds after the launch: the recogniser is warmed when its files are there.
    void checkSpeechModelsAfterLaunch();
    // Loads the recogniser off the main thread, so that the first transcription or dictation
    // finds it loaded.
    void warmSpeechModels();
    // The program quits: a download ends at its next file or source; a warm-up that loads takes
    // seconds and cannot be cut short, so it is waited for.
    void stop();

    // The tray's model line while a download runs or failed, and whether it offers a retry.
    std::optional<std::string> menuLine() const;
    bool offersRetry() const;
    // The warm-ups started, and whether one is still loading.
    int warmUps() const { return warmUps_; }
    bool warmingUp() const { return *warmUpsRunning_ > 0; }

private:
    ShellContext& context_;
    std::shared_ptr<ModelDownloader> downloader_;
    int warmUps_ = 0;
    std::shared_ptr<std::atomic<int>> warmUpsRunning_ = std::make_shared<std::atomic<int>>(0);
    // Last: a warm-up ends before the rest goes.
    WorkerThread warmUp_{"model-warm-up"};
};

}  // namespace tovik
