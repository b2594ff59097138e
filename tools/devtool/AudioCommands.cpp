// tovik-devtool commands over the engine's audio files: decoding any file at a model's rate,
// and writing a WAVE file's samples out as WAVE, PCM or AAC.
#include "tools/devtool/Command.h"

#include "speech/runtime/audio/AudioIO.h"
#include "speech/runtime/audio/StreamingAudio.h"
#include "speech/runtime/audio/WAV.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tovik::devtool {
namespace {

// FNV-1a over the samples' bytes, channel after channel: equal output gives an equal checksum.
std::string checksum(const AudioIO::Channels& channels) {
    uint64_t hash = 1469598103934665603ull;
    for (const auto& channel : channels) {
        for (float sample : channel) {
            uint32_t bits;
            // The bit pattern is hashed, not the value: 0.0 and -0.0 compare equal but give
            // different checksums.
            std::memcpy(&bits, &sample, sizeof bits);
            // Shifting takes the low byte first whatever the machine's byte order, so the checksum
            // does not depend on it.
            for (int b = 0; b < 4; ++b) {
                hash ^= (bits >> (8 * b)) & 0xFF;
                hash *= 1099511628211ull;
            }
        }
    }
    // 64 bits make 16 hex digits, and the terminating null takes the last place.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

nlohmann::ordered_json audioDecode(const Arguments& arguments) {
    // takeOption and takeFlag remove what they read, so they work on a copy and run before
    // `positional` counts what is left: in "--rate 16000 a.wav" the file is then at index 0.
    Arguments args = arguments;
    const auto rateText = takeOption(args, "--rate");
    const bool mono = takeFlag(args, "--mono");
    if (!rateText) throw UsageError("--rate is required");
    const double rate = parseNumber(*rateText, "--rate");
    const std::string path = positional(args, 0, "FILE");

    // The mono samples are wrapped as a single channel, so that everything below handles both
    // cases alike.
    AudioIO::Channels channels =
        mono ? AudioIO::Channels{AudioIO::decodeMono(std::filesystem::path(path), rate)}
             : AudioIO::decode(std::filesystem::path(path), rate);
    // The first channel's length stands for all of them, and no channels at all count as 0 frames.
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    nlohmann::ordered_json rms = nlohmann::ordered_json::array();
    for (const auto& channel : channels) {
        double sum = 0;
        for (float x : channel) sum += static_cast<double>(x) * x;
        // The sum is kept in double so that long files lose little precision. Samples 0.5 and -0.5
        // sum to 0.5 squared, and the root of 0.5 / 2 gives 0.5. An empty channel reports 0
        // instead of dividing by zero.
        rms.push_back(channel.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(channel.size())));
    }
    return {{"channels", channels.size()},
            {"frames", frames},
            {"duration", static_cast<double>(frames) / rate},
            {"rms", rms},
            {"checksum", checksum(channels)}};
}

nlohmann::ordered_json audioWrite(const Arguments& arguments) {
    Arguments args = arguments;
    const auto bitRate = takeOption(args, "--bitrate");
    const std::string input = positional(args, 0, "IN.wav");
    const std::filesystem::path output = positional(args, 1, "OUT.ext");

    const PCM pcm = WAV::decode(readFileBytes(input));
    const auto rate = static_cast<int64_t>(std::lround(pcm.sampleRate));

    if (bitRate) {
        // The whole-file writer lets a known extension decide the bit rate; the streaming writer
        // takes the format as given.
        AudioIO::StreamingWriter writer(output, rate, pcm.channels,
                                        AudioFileFormat::aac(static_cast<int64_t>(parseNumber(*bitRate, "--bitrate"))));
        writer.write(pcm.samples);
        // The writer is finished and out of scope before the file's size is read for the result
        // below.
        writer.finish();
    } else {
        AudioIO::write(pcm.samples, rate, pcm.channels, output, AudioFileFormat::wav());
    }
    // `samples` holds all channels together, so 96000 samples in 2 channels are 48000 frames.
    return {{"path", output.string()},
            {"sampleRate", rate},
            {"channels", pcm.channels},
            {"frames", pcm.samples.size() / static_cast<size_t>(pcm.channels)},
            {"bytes", std::filesystem::file_size(output)}};
}

// Constructing these static objects enters the commands in the table before main runs; nothing
// else here refers to them.
Registration decodeCommand{"audio-decode", "FILE --rate R [--mono]", audioDecode};
Registration writeCommand{"audio-write", "IN.wav OUT.ext [--bitrate B]", audioWrite};

}  // namespace
}  // namespace tovik::devtool
