// The tray's speech-model line, which follows the model download, and the warm-up of the recogniser.
#include "app/shell/TovikApp.h"

#include "app/models/ModelDownloader.h"
#include "app/shell/SpeechModels.h"

#include <QAction>
#include <QThreadPool>

namespace tovik {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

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
    if (!modelsItem_) {
        return;
    }
    const auto line = downloader_ ? modelMenuLine(downloader_->state()) : std::nullopt;
    if (line) {
        modelsItem_->setText(qt(*line));
        modelsItem_->setEnabled(downloader_->state().kind == ModelDownloader::State::Kind::failed);
    }
    modelsItem_->setVisible(line.has_value());
    Q_EMIT stateChanged();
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
