// Where the transcriber finds its models; apart, since the models edition's settings and the
// interface texts both name a DirectConfig.
#include "app/models/DirectConfig.h"
#include "app/transcription/Transcriber.h"
#include "speech/runtime/PlatformSupport.h"

namespace tovik {

std::filesystem::path Transcriber::modelsFolder() {
    auto configured = environmentValue("TOVIK_MODELS_DIR");
    if (configured && !configured->empty()) return std::filesystem::path(*configured);
    return DirectConfig::transcriberModelsFolder();
}

}  // namespace tovik
