#include "app/shell/SpeechModels.h"

#include "app/files/RecordingsFolder.h"
#include "app/models/DirectConfig.h"
#include "app/models/ModelDownloader.h"
#include "app/shell/ShellContext.h"

#include <QPointer>

namespace tovik {

bool speechModelsShipWithApplication() {
    return standardizedPath(DirectConfig::transcriberModelsFolder()) !=
           standardizedPath(DirectConfig::defaultModelsRoot());
}

bool speechRecogniserFilesPresent(const std::optional<std::filesystem::path>& modelsFolder) {
    const auto folder = modelsFolder.value_or(DirectConfig::transcriberModelsFolder()) / "sayo";
    for (const char* name :
         {"encoder.mlmodelc", "mel.mlmodelc", "decoder.mlmodelc", "meta.json", "vocab.json", "embedding.f16"}) {
        std::error_code error;
        if (!std::filesystem::exists(folder / name, error)) {
            return false;
        }
    }
    return true;
}

SpeechModels::SpeechModels(ShellContext& context, QObject* parent) : QObject(parent), context_(context) {}

void SpeechModels::startModelDownloadIfNeeded() {
    if (speechModelsShipWithApplication()) {
        return;
    }
    downloader_ = ModelDownloader::shared();
    QPointer<SpeechModels> self(this);
    retryModelDownload(*downloader_, [self] {
        if (!self) {
            return;
        }
        self->context_.refreshTray();
        if (self->downloader_->state().kind == ModelDownloader::State::Kind::ready) {
            self->warmSpeechModels();
        }
    });
    context_.refreshTray();
}

void SpeechModels::checkSpeechModelsAfterLaunch() {
    if (speechRecogniserFilesPresent(context_.services().modelsFolder)) {
        warmSpeechModels();
    }
}

void SpeechModels::warmSpeechModels() {
    ++warmUps_;
    context_.stateChanged();
    auto warmUp = context_.services().warmUp;
    auto running = warmUpsRunning_;
    ++*running;
    const bool queued = warmUp_.post([warmUp, running](std::stop_token) {
        try {
            warmUp();
        } catch (...) {
            // The next transcription reports a model that does not load.
        }
        --*running;
    });
    if (!queued) --*running;
}

void SpeechModels::stop() {
    if (downloader_) downloader_->stop();
    warmUp_.stop();
}

std::optional<std::string> SpeechModels::menuLine() const {
    return downloader_ ? modelMenuLine(downloader_->state()) : std::nullopt;
}

bool SpeechModels::offersRetry() const {
    return downloader_ && downloader_->state().kind == ModelDownloader::State::Kind::failed;
}

}  // namespace tovik

#include "moc_SpeechModels.cpp"
