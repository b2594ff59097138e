// The tray's speech-model line, which follows the model download, and the warm-up of the recogniser.
#include "app/shell/TovikApp.h"

#include "app/models/ModelDownloader.h"
#include "app/shell/SpeechModels.h"

#include <QThreadPool>

namespace tovik {
void TovikApp::startModelDownloadIfNeeded() {
    if (speechModelsShipWithApplication()) {
        return;
    }
    downloader_ = ModelDownloader::shared();
    QPointer<TovikApp> self(this);
    retryModelDownload(*downloader_, [self] {
        if (!self) {
            return;
        }
        self->refreshModelsItem();
        if (self->downloader_->state().kind == ModelDownloader::State::Kind::ready) {
            self->warmSpeechModels();
        }
    });
    refreshModelsItem();
}

void TovikApp::refreshModelsItem() {
    refreshStatusMenu();
}

void TovikApp::checkSpeechModelsAfterLaunch() {
    if (speechRecogniserFilesPresent(services_.modelsFolder)) {
        warmSpeechModels();
    }
}

void TovikApp::warmSpeechModels() {
    ++warmUps_;
    Q_EMIT stateChanged();
    auto warmUp = services_.warmUp;
    auto running = warmUpsRunning_;
    ++*running;
    QThreadPool::globalInstance()->start([warmUp, running] {
        try {
            warmUp();
        } catch (...) {
            // The next transcription reports a model that does not load.
        }
        --*running;
    }, QThread::LowPriority);
}

}  // namespace tovik
