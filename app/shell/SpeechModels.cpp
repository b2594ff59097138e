#include "app/shell/SpeechModels.h"

#include "app/files/RecordingsFolder.h"
#include "app/models/DirectConfig.h"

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

}  // namespace tovik
