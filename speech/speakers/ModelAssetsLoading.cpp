// ModelAssets::load apart from the rest of the model folder's description: it opens the graphs'
// sessions, and with them libtorch, which the front end, the checks and the run do not need.
#include "speech/speakers/ModelAssets.h"

#include "speech/models/ModelSessions.h"
#include "speech/speakers/HuloError.h"

namespace tovik::hulo {

ModelAssets ModelAssets::load(const StoredModel& model, ModelVariant variant, ComputeUnits computeUnits) {
    if (!isPublished(variant, runningPlatform)) {
        throw HuloError::invalidModel("the " + std::string(rawValue(variant)) +
                                      " precision is published for Apple platforms only; this platform runs int8");
    }
    ModelAssets assets;
    const std::string base = folder(variant, runningPlatform);
    for (const char* name : graphNames) {
        assets.sessions.emplace(name, makeInferenceSession(model, base + "/" + name + ".mlmodelc", computeUnits));
    }
    assets.metaJSON = model.text(base + "/" + metaFile);
    assets.melBanks = model.data(base + "/" + melBanksFile);
    assets.voiceBanks = model.data(base + "/" + voiceBanksFile);
    assets.embedding = model.data(base + "/" + embedFile);
    return assets;
}

}  // namespace tovik::hulo
