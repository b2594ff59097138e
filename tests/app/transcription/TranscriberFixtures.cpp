#include "tests/app/transcription/TranscriberFixtures.h"

#include "speech/runtime/audio/WAV.h"

#include <cmath>

namespace tovik::test {

namespace fs = std::filesystem;

std::vector<float> renderTones(const std::vector<Tone>& tones, double seconds, int rate) {
    std::vector<float> samples(static_cast<size_t>(seconds * rate), 0.0f);
    for (const Tone& tone : tones) {
        const auto first = static_cast<size_t>(tone.start * rate);
        const auto last = std::min(samples.size(), static_cast<size_t>(tone.end * rate));
        for (size_t i = first; i < last; ++i)
            samples[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * tone.hz * static_cast<double>(i - first) / rate));
    }
    return samples;
}

void writeRecording(const fs::path& file, const std::vector<std::vector<float>>& channels, int rate) {
    std::vector<float> interleaved;
    interleaved.reserve(channels.size() * channels[0].size());
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (const auto& channel : channels) interleaved.push_back(channel[i]);
    WAV::write(interleaved, rate, static_cast<int64_t>(channels.size()), file);
}

fs::path makeModelsFolder(const fs::path& folder, bool withLabeller) {
    fs::create_directories(folder);
    fs::copy(testModelsDir() / "recogniser", folder / "sayo", fs::copy_options::recursive);
    if (withLabeller) fs::copy(testModelsDir() / "labeller" / "good", folder / "hulo", fs::copy_options::recursive);
    return folder;
}

}  // namespace tovik::test
