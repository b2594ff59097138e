#include "app/transcription/AudioReading.h"

#include "app/strings/StringTable.h"
#include "app/transcripts/TranscriberError.h"
#include "speech/runtime/AudioFileReader.h"
#include "speech/runtime/SampleConverter.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tovik {

namespace {

constexpr int64_t chunkFrames = 32768;
constexpr int64_t spareSamples = 4096;
// A header may claim any length: at most this much is reserved per channel, the arrays grow beyond.
constexpr double mostReservedSamples = 1 << 23;
constexpr float silenceLevel = 0.0001f;

TranscriberError audioError(std::string_view key, std::string_view value, const TextArguments& arguments) {
    return TranscriberError(localizedText(key, value, arguments));
}

}  // namespace

RecordingAudio readAudio(const std::filesystem::path& file, double rate) {
    const std::string name = file.filename().string();
    const auto empty = [&] { return audioError("audio.empty", "%@ bevat geen bruikbare audio.", {name}); };

    std::unique_ptr<ffmpeg::AudioFileReader> reader;
    try {
        reader = std::make_unique<ffmpeg::AudioFileReader>(file);
    } catch (const ffmpeg::FFmpegError&) {
        std::error_code error;
        // A file of no bytes is an empty recording, not a file of another kind.
        if (std::filesystem::is_regular_file(file, error) && std::filesystem::file_size(file, error) == 0 && !error)
            throw empty();
        throw audioError("audio.unreadable", "Kan %@ niet lezen als audio.", {name});
    }

    bool hasAudio = false;
    try {
        hasAudio = reader->hasAudio();
    } catch (const ffmpeg::FFmpegError& error) {
        throw audioError("audio.readFailed", "Lezen van %1$@ mislukt: %2$@", {name, std::string(error.what())});
    }
    const int sourceChannels = reader->channelCount();
    const int sourceRate = reader->sampleRate();
    if (!hasAudio || sourceChannels < 1 || sourceRate < 1) throw empty();
    if (!(rate >= 1) || !std::isfinite(rate) || rate > 1e6) throw empty();

    std::unique_ptr<ffmpeg::SampleConverter> converter;
    try {
        converter = std::make_unique<ffmpeg::SampleConverter>(sourceRate, sourceChannels,
                                                              static_cast<int>(std::lround(rate)), sourceChannels);
    } catch (const ffmpeg::FFmpegError&) {
        throw empty();
    }

    RecordingAudio result;
    result.channels.resize(static_cast<size_t>(sourceChannels));
    const double claimed = static_cast<double>(std::max<int64_t>(reader->claimedFrames(), 0));
    const double expected = std::floor(rate * claimed / sourceRate) + spareSamples;
    for (auto& channel : result.channels)
        channel.reserve(static_cast<size_t>(std::clamp(expected, 0.0, mostReservedSamples)));

    ffmpeg::Channels chunk;
    int64_t frames = 0;
    for (;;) {
        for (auto& channel : chunk) channel.clear();
        int64_t read = 0;
        try {
            read = reader->read(chunk, chunkFrames);
        } catch (const ffmpeg::FFmpegError& error) {
            // A failure in the file's last tenth of a second: the audio ends there.
            const double left = claimed - static_cast<double>(reader->position());
            if (claimed > 0 && left < sourceRate / 10.0) break;
            throw audioError("audio.readFailed", "Lezen van %1$@ mislukt: %2$@", {name, std::string(error.what())});
        }
        if (read == 0) break;
        frames += read;
        try {
            converter->convert(chunk, 0, static_cast<size_t>(read), result.channels);
        } catch (const ffmpeg::FFmpegError&) {
            throw audioError("audio.resampleFailed", "Omzetten van %@ naar 16 kHz mislukt.", {name});
        }
    }
    try {
        converter->flush(result.channels);
    } catch (const ffmpeg::FFmpegError&) {
        throw audioError("audio.resampleFailed", "Omzetten van %@ naar 16 kHz mislukt.", {name});
    }
    if (frames < 1) throw empty();
    result.duration = static_cast<double>(frames) / sourceRate;
    return result;
}

std::vector<float> resampleMono(std::vector<float> samples, double from, double to) {
    const auto usable = [](double rate) { return rate >= 1 && rate <= 1e6; };
    if (from == to || !usable(from) || !usable(to) || samples.empty()) return samples;
    ffmpeg::SampleConverter converter(static_cast<int>(std::lround(from)), 1, static_cast<int>(std::lround(to)), 1);
    ffmpeg::Channels input(1);
    input[0] = std::move(samples);
    ffmpeg::Channels output(1);
    output[0].reserve(static_cast<size_t>(static_cast<double>(input[0].size()) * to / from) + spareSamples);
    converter.convert(input, 0, input[0].size(), output);
    converter.flush(output);
    return std::move(output[0]);
}

std::vector<float> mixToMono(const std::vector<std::vector<float>>& channels) {
    if (channels.empty()) return {};
    if (channels.size() == 1) return channels[0];
    size_t length = channels[0].size();
    for (const auto& channel : channels) length = std::min(length, channel.size());
    const float scale = 1.0f / static_cast<float>(channels.size());
    std::vector<float> mono(length);
    for (size_t i = 0; i < length; ++i) {
        float sum = 0;
        for (const auto& channel : channels) sum += channel[i];
        mono[i] = sum * scale;
    }
    return mono;
}

bool isSilent(const std::vector<float>& samples) {
    return std::none_of(samples.begin(), samples.end(), [](float sample) { return std::abs(sample) > silenceLevel; });
}

}  // namespace tovik
