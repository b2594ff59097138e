// tovik-devtool command over the speaker labeller: an audio file in, the speaker turns as JSON.
#include "tools/devtool/Command.h"

#include "speech/speakers/Hulo.h"

namespace tovik::devtool {
namespace {

nlohmann::ordered_json diarize(const Arguments& args) {
    Hulo hulo(positional(args, 0, "MODEL_DIR"), hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
    const Diarization result = hulo.diarize(std::filesystem::path(positional(args, 1, "AUDIO")));
    nlohmann::ordered_json turns = nlohmann::ordered_json::array();
    for (const Turn& turn : result.turns) {
        turns.push_back({{"start", turn.start}, {"end", turn.end}, {"speaker", turn.speaker}});
    }
    return {{"speakerCount", result.speakerCount}, {"duration", result.duration}, {"turns", turns}};
}

const Registration diarizeCommand{"diarize", "MODEL_DIR AUDIO", diarize};

}  // namespace
}  // namespace tovik::devtool
