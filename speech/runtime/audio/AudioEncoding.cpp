/*
 * Turns an audio format into an open FFmpeg encoder and rearranges interleaved samples into the
 * planes such an encoder is fed. openEncoder clears the path, rejects a rate or channel count that
 * cannot be described, then tries the format's main settings and, where the format has them, its
 * fallback settings. deinterleave stands apart from that path and works only on the buffers passed
 * to it.
 */
#include "speech/runtime/audio/AudioEncoding.h"

#include "speech/runtime/audio/AudioIOError.h"

#include <limits>
#include <system_error>

namespace tovik::AudioIO {

namespace {

// More channels than any container the encoder writes can carry.
constexpr int64_t maxChannels = 64;

// The narrowing casts rely on checkDescribable having passed first. A missing bit rate becomes 0,
// which the AAC path of the writer refuses unless a quality is set.
ffmpeg::EncoderSettings encoderSettings(const AudioSettings& settings) {
    ffmpeg::EncoderSettings encoder;
    encoder.codec = settings.formatID == "aac " ? ffmpeg::Codec::aac : ffmpeg::Codec::pcm16;
    encoder.sampleRate = static_cast<int>(settings.sampleRate);
    encoder.channels = static_cast<int>(settings.channels);
    encoder.bitRate = settings.bitRate.value_or(0);
    if (settings.quality) encoder.quality = *settings.quality;
    return encoder;
}

}  // namespace

void checkDescribable(int64_t sampleRate, int64_t channels) {
    if (channels < 1 || channels > maxChannels || sampleRate < 1 || sampleRate > std::numeric_limits<int>::max())
        throw AudioIOError::unsupported("cannot describe " + std::to_string(channels) + "ch @ " +
                                        std::to_string(sampleRate) + " Hz");
}

std::unique_ptr<ffmpeg::AudioFileWriter> openEncoder(const std::filesystem::path& path, int64_t sampleRate,
                                                     int64_t channels, const AudioFileFormat& format) {
    std::error_code ignored;
    // Removal comes before the checks, so a call that goes on to throw has already given up the
    // old file.
    std::filesystem::remove(path, ignored);
    checkDescribable(sampleRate, channels);
    std::string failure;
    try {
        return std::make_unique<ffmpeg::AudioFileWriter>(path, encoderSettings(format.settings(sampleRate, channels)));
    } catch (const ffmpeg::FFmpegError& error) {
        failure = error.what();
    }
    if (auto fallback = format.fallbackSettings(sampleRate, channels)) {
        try {
            return std::make_unique<ffmpeg::AudioFileWriter>(path, encoderSettings(*fallback));
        } catch (const ffmpeg::FFmpegError& error) {
            // The fallback's message replaces the first one, so the final error reports the last
            // attempt.
            failure = error.what();
        }
    }
    throw AudioIOError::unsupported("cannot open " + path.string() + " for writing: " + failure);
}

void deinterleave(std::span<const float> samples, int64_t channels, int64_t first, int64_t count,
                  std::vector<std::vector<float>>& planes) {
    planes.resize(static_cast<size_t>(channels));
    for (auto& plane : planes) plane.resize(static_cast<size_t>(count));
    if (channels == 1) {
        std::copy_n(samples.begin() + first, count, planes[0].begin());
        return;
    }
    // With 2 channels and first = 3 the source starts at samples[6], so frame 1 of channel 1 is
    // source[3], which is samples[9]. The caller must keep (first + count) * channels within the
    // span.
    const float* source = samples.data() + first * channels;
    for (int64_t j = 0; j < count; ++j)
        for (int64_t c = 0; c < channels; ++c) planes[static_cast<size_t>(c)][static_cast<size_t>(j)] = source[j * channels + c];
}

}  // namespace tovik::AudioIO
