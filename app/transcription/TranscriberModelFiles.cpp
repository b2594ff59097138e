// The transcriber's models folder and the recogniser files missing from it. Apart from the rest of
// the transcriber, so that the transcription queue, which checks them before each job, builds
// without the speech engine.
#include "app/transcription/Transcriber.h"

#include "app/files/RecordingsFolder.h"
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

namespace {

std::string modelsDownloadingMessage() {
    return DirectConfig::localized("models.downloading",
                                   "De spraakmodellen worden nog gedownload. Dat gebeurt één keer; het menu van "
                                   "Tovik toont de voortgang.");
}

}  // namespace

// With a lock the application installs the models itself; without one they come from the person,
// by hand or with scripts/fetch-models and a model release's lock.
std::string Transcriber::missingModelsMessage(const fs::path& folder) {
    if (ModelLock::bundled()) return modelsDownloadingMessage();
    return localizedText("models.missing",
                         "De spraakmodellen ontbreken in %@. Deze versie levert ze niet mee: zet de herkenner in de "
                         "map sayo en het sprekermodel in hulo/coreml-fp16, of draai scripts/fetch-models met het "
                         "lock-bestand van een modelversie. Help zegt wat erin hoort.",
                         {abbreviatedFolderPath(folder)});
}

std::string Transcriber::missingSpeakerModelMessage(const fs::path& folder) {
    if (ModelLock::bundled()) return modelsDownloadingMessage();
    return localizedText("models.missingHulo",
                         "Het sprekermodel (Hulo) ontbreekt in %@. Deze versie levert het niet mee: zet het daar "
                         "neer, of draai scripts/fetch-models met het lock-bestand van een modelversie.",
                         // The folder of the labeller's graphs, which is what the labeller reads.
                         {abbreviatedFolderPath(folder / "hulo" / "coreml-fp16")});
}

}  // namespace tovik
