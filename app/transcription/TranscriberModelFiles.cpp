// The transcriber's models folder and the recogniser files missing from it. Apart from the rest of
// the transcriber, so that the transcription queue, which checks them before each job, builds
// without the speech engine.
#include "app/transcription/Transcriber.h"

#include "app/models/DirectConfig.h"
#include "app/models/ModelLock.h"
#include "app/strings/StringTable.h"
#include "speech/runtime/platform/PlatformSupport.h"

namespace tovik {

namespace fs = std::filesystem;

const std::vector<std::string>& Transcriber::recogniserFiles() {
    static const std::vector<std::string> files = {"encoder.mlmodelc", "mel.mlmodelc", "decoder.mlmodelc",
                                                   "meta.json",        "vocab.json",   "embedding.f16"};
    return files;
}

std::filesystem::path Transcriber::modelsFolder() {
    auto configured = environmentValue("TOVIK_MODELS_DIR");
    if (configured && !configured->empty()) return std::filesystem::path(*configured);
    return DirectConfig::transcriberModelsFolder();
}

std::optional<std::string> Transcriber::missingRecogniserFile(const fs::path& modelsFolder) {
    for (const auto& file : recogniserFiles()) {
        std::error_code error;
        if (!fs::exists(modelsFolder / "sayo" / file, error)) return file;
    }
    return std::nullopt;
}

std::string Transcriber::missingModelsMessage() {
    if (ModelLock::bundled())
        return DirectConfig::localized("models.downloading",
                                       "De spraakmodellen worden nog gedownload. Dat gebeurt één keer; het menu van "
                                       "Tovik toont de voortgang.");
    return localizedText("models.missing",
                         "De spraakmodellen ontbreken. Draai eerst scripts/fetch-models; die zet ze in "
                         "~/Music/Tovik/.models.");
}

}  // namespace tovik
