// tovik-devtool commands over the engine's small services: digests, WAV, resampling,
// cache manifests and revision selection.
#include "tools/devtool/Command.h"

#include "speech/models/ModelFileSystem.h"
#include "speech/models/Manifest.h"
#include "speech/models/RevisionRequirement.h"
#include "speech/runtime/audio/Resample.h"
#include "speech/runtime/audio/WAV.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace tovik::devtool {
namespace {

nlohmann::ordered_json sha256(const Arguments& args) {
    const FileDigest digest = ModelFileSystem().hashFile(positional(args, 0, "FILE"));
    return {{"sha256", digest.sha256}, {"size", digest.size}};
}

nlohmann::ordered_json wavDecode(const Arguments& args) {
    const PCM pcm = WAV::decode(readFileBytes(positional(args, 0, "FILE")));
    const auto channels = static_cast<size_t>(pcm.channels);
    const size_t frames = pcm.samples.size() / channels;
    nlohmann::ordered_json first = nlohmann::ordered_json::array();
    for (size_t c = 0; c < channels; ++c) {
        nlohmann::ordered_json values = nlohmann::ordered_json::array();
        for (size_t i = 0; i < std::min<size_t>(frames, 8); ++i) values.push_back(pcm.samples[i * channels + c]);
        first.push_back(values);
    }
    return {{"sampleRate", pcm.sampleRate}, {"channels", pcm.channels}, {"frames", frames}, {"firstSamples", first}};
}

nlohmann::ordered_json resample(const Arguments& arguments) {
    Arguments args = arguments;
    const auto from = takeOption(args, "--from");
    const auto to = takeOption(args, "--to");
    const auto out = takeOption(args, "--out");
    if (!from || !to) throw UsageError("--from and --to are required");
    const std::string input = positional(args, 0, "FILE.f32");

    const std::vector<uint8_t> bytes = readFileBytes(input);
    if (bytes.size() % sizeof(float) != 0) throw std::runtime_error(input + " is not a whole number of float32 samples");
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), bytes.size());

    const std::vector<float> result =
        Resample::linear(samples, parseNumber(*from, "--from"), parseNumber(*to, "--to"));
    std::string output = out.value_or(input);
    if (!out) {
        if (output.size() >= 4 && output.compare(output.size() - 4, 4, ".f32") == 0) output.resize(output.size() - 4);
        output += ".resampled.f32";
    }
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(result.data()), static_cast<std::streamsize>(result.size() * sizeof(float)));
    file.close();
    if (!file) throw std::runtime_error("cannot write " + output);
    return {{"output", output}, {"samples", result.size()}};
}

nlohmann::ordered_json manifestParse(const Arguments& args) {
    const std::vector<uint8_t> bytes = readFileBytes(positional(args, 0, "FILE"));
    const auto manifest = Manifest::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!manifest) throw std::runtime_error(args[0] + " is not a valid manifest");
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const auto& entry : manifest->entries) {
        entries.push_back({{"path", entry.path}, {"size", entry.size}, {"sha256", entry.sha256}});
    }
    return {{"requested", manifest->requested}, {"entries", entries}};
}

// REQUIREMENT is "exact:NAME" or "from:TAG".
nlohmann::ordered_json revisionSelect(const Arguments& args) {
    const std::string& requirement = positional(args, 0, "REQUIREMENT");
    const size_t colon = requirement.find(':');
    const std::string kind = requirement.substr(0, colon);
    if (colon == std::string::npos || (kind != "exact" && kind != "from")) {
        throw UsageError("REQUIREMENT must be exact:NAME or from:TAG");
    }
    const std::string value = requirement.substr(colon + 1);
    const auto chosen = (kind == "exact" ? RevisionRequirement::exact(value) : RevisionRequirement::from(value))
                            .select(Arguments(args.begin() + 1, args.end()));
    return {{"selected", chosen ? nlohmann::ordered_json(*chosen) : nlohmann::ordered_json()}};
}

Registration sha256Command{"sha256", "FILE", sha256};
Registration wavDecodeCommand{"wav-decode", "FILE", wavDecode};
Registration resampleCommand{"resample", "--from R1 --to R2 FILE.f32 [--out OUT.f32]", resample};
Registration manifestParseCommand{"manifest-parse", "FILE", manifestParse};
Registration revisionSelectCommand{"revision-select", "exact:NAME|from:TAG TAG...", revisionSelect};

}  // namespace
}  // namespace tovik::devtool
