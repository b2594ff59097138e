// The speaker labeller's model files on any bytes: hulo_meta.json, the two bank tables and the
// embedding projection, decoded and checked together as loading the model does, then used for
// the sizes a run takes from them. The graphs are stood in for by empty sessions under the names
// the metadata gives, which the checks only look up. The input holds the four files in that
// order, each of the first three after its length as a little-endian 32-bit number.
#include "speech/speakers/HuloError.h"
#include "speech/speakers/Model.h"

#include <cstdint>
#include <span>
#include <vector>

namespace {

std::vector<uint8_t> nextFile(std::span<const uint8_t>& rest) {
    if (rest.size() < 4) {
        rest = {};
        return {};
    }
    const size_t length = std::min<size_t>(rest[0] | rest[1] << 8 | rest[2] << 16 | uint32_t(rest[3]) << 24, rest.size() - 4);
    std::vector<uint8_t> file(rest.begin() + 4, rest.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    rest = rest.subspan(4 + length);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovik::hulo;
    std::span<const uint8_t> rest(data, size);
    ModelAssets assets;
    const std::vector<uint8_t> meta = nextFile(rest);
    assets.metaJSON.assign(meta.begin(), meta.end());
    assets.melBanks = nextFile(rest);
    assets.voiceBanks = nextFile(rest);
    assets.embedding.assign(rest.begin(), rest.end());
    try {
        const Meta decoded = Meta::decode(assets.metaJSON);
        for (const auto& window : decoded.windows) {
            assets.sessions[window.encoder.sessionName()] = nullptr;
            assets.sessions[window.queries.sessionName()] = nullptr;
        }
        if (decoded.voice) assets.sessions[decoded.voice->graph.sessionName()] = nullptr;
    } catch (const MetaDecodingError&) {
        return 0;
    }
    try {
        const Model model(assets);
        // A second of quiet with a little noise, through the front end as a run reads it.
        std::vector<float> samples(4000);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i * 7919) % 101) / 1000.0f;
        const Frontend& frontend = model.frontend();
        const int64_t frames = std::min<int64_t>(frontend.geometry().frameCount(static_cast<int64_t>(samples.size())), 64);
        if (frames > 0) {
            const std::vector<float> mean(static_cast<size_t>(frontend.geometry().mels), 0.0f);
            if (frontend.features(samples, 0, frames, mean).size() != static_cast<size_t>(frames * frontend.geometry().mels))
                __builtin_trap();
            model.windowFor(frames);
        }
        if (model.meta().voice) {
            const int64_t perColumn = model.meta().voice->melFramesPerColumn;
            const int64_t usable = 1000;
            const auto plan = model.voicePlan(usable, usable / perColumn);
            if (plan.empty()) __builtin_trap();
        }
    } catch (const MetaDecodingError&) {
    } catch (const tovik::HuloError&) {
    }
    return 0;
}
