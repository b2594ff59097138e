/*
 * Turns a whole file, or a buffer of bytes, into planar float channels at a requested rate, and
 * writes interleaved samples back out. The decode calls all end in decodeFile, which pulls blocks
 * from a reader, pushes them through one SampleConverter and flushes it after the last block.
 * Bytes are first spilled to a temporary file, since the reader opens a path. Writing picks the
 * format, then hands the samples to the WAV writer or feeds them to an encoder in deinterleaved
 * blocks.
 */
#include "speech/runtime/audio/AudioIO.h"

#include "speech/runtime/audio/AudioEncoding.h"
#include "speech/runtime/audio/AudioFileReader.h"
#include "speech/runtime/platform/PlatformSupport.h"
#include "speech/runtime/audio/SampleConverter.h"
#include "speech/runtime/audio/WAV.h"

#include <cmath>
#include <fstream>
#include <system_error>

namespace tovik::AudioIO {

namespace {

// Frames asked of the reader per pass, about 10.9 seconds at 48 kHz, so a long file is never held
// whole at its source rate.
constexpr int64_t decodeBlockFrames = 524288;
constexpr int64_t encodeBlockFrames = 65536;
// Reservations come from a length the file claims; beyond this the arrays grow as they fill,
// so a forged header cannot demand a huge allocation up front.
constexpr double maxReservedSamples = 1 << 23;

// The file of `decode(bytes:)`, removed on every way out.
class TemporaryAudioFile {
public:
    // When this constructor throws, the destructor does not run, so the failure branch has to
    // delete the partial file itself.
    explicit TemporaryAudioFile(std::span<const uint8_t> bytes)
        : path_(privateTemporaryDirectory() / ("krv-audio-" + makeUUID())) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Buffered bytes may reach the disk only at the close; closing before the last test turns
        // such a late failure into an error.
        if (out) out.close();
        if (!out) {
            // The code is taken before remove(), which may change errno; EIO fills in when the
            // stream failed without setting one.
            std::error_code code(errno ? errno : EIO, std::generic_category());
            remove();
            throw std::system_error(code, "cannot write " + path_.string());
        }
    }
    ~TemporaryAudioFile() { remove(); }
    TemporaryAudioFile(const TemporaryAudioFile&) = delete;
    TemporaryAudioFile& operator=(const TemporaryAudioFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    // The error_code overload does not throw on a file system error, which matters in the
    // destructor and just before the constructor's own throw.
    void remove() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    std::filesystem::path path_;
};

// A size that cannot be read counts as not empty, so a missing file keeps the reader's own error
// message.
bool isEmptyFile(const std::filesystem::path& path) {
    std::error_code code;
    auto size = std::filesystem::file_size(path, code);
    return !code && size == 0;
}

Channels decodeFile(const std::filesystem::path& path, std::optional<int64_t> requested, double rate) {
    const auto cannotBuildConverter = [] { return AudioIOError::decodeFailed("cannot build converter"); };
    std::unique_ptr<ffmpeg::AudioFileReader> reader;
    try {
        reader = std::make_unique<ffmpeg::AudioFileReader>(path);
    } catch (const ffmpeg::FFmpegError& error) {
        // A file of no bytes holds no frames rather than being a broken file.
        if (isEmptyFile(path)) throw cannotBuildConverter();
        throw AudioIOError::decodeFailed(error.what());
    }
    const int64_t sourceChannels = reader->channelCount();
    const int64_t wanted = requested.value_or(sourceChannels);
    // Every one-channel request is the mean of all channels, whatever the file's count.
    const int64_t outputChannels = wanted;
    // The rate has to pass before it is rounded to an int below, which rules out NaN, infinities
    // and values beyond int. An absent count has already become the file's own.
    if (wanted < 1 || outputChannels > 64 || !ffmpeg::isUsableRate(rate)) throw cannotBuildConverter();
    try {
        if (!reader->hasAudio()) throw cannotBuildConverter();
        const int sourceRate = reader->sampleRate();
        const int targetRate = static_cast<int>(std::lround(rate));
        std::unique_ptr<ffmpeg::SampleConverter> converter;
        // The inner handler gives refused conversions one fixed message. The AudioIOError it
        // throws passes the outer handler, which catches only FFmpegError.
        try {
            converter = std::make_unique<ffmpeg::SampleConverter>(sourceRate, static_cast<int>(sourceChannels),
                                                                  targetRate, static_cast<int>(outputChannels));
        } catch (const ffmpeg::FFmpegError&) {
            throw cannotBuildConverter();
        }

        Channels result(static_cast<size_t>(outputChannels));
        // Ten seconds claimed at 44100 Hz are 441000 frames; at 16000 Hz that makes 160000, plus
        // 4096 of headroom. It is only a reservation, so a wrong claim does not change the result.
        double expected = std::floor(rate * static_cast<double>(reader->claimedFrames()) / sourceRate) + 4096;
        for (auto& channel : result) channel.reserve(static_cast<size_t>(std::min(expected, maxReservedSamples)));

        Channels block;
        for (;;) {
            // Clearing keeps the capacity for the next pass, and convert reads from offset 0, so
            // the block must hold only the current frames.
            for (auto& channel : block) channel.clear();
            int64_t frames = reader->read(block, decodeBlockFrames);
            if (frames == 0) break;
            converter->convert(block, 0, static_cast<size_t>(frames), result);
        }
        // The resampler holds back some input for its filter; without the flush the end of the
        // audio would be missing.
        converter->flush(result);
        return result;
    } catch (const ffmpeg::FFmpegError& error) {
        throw AudioIOError::decodeFailed(error.what());
    }
}

}  // namespace

// A path wins when both are given. The temporary file outlives the decodeFile call, so its reader
// is gone before the file is removed.
Channels decode(const std::optional<std::filesystem::path>& path, std::optional<std::span<const uint8_t>> bytes,
                std::optional<int64_t> channels, double sampleRate) {
    if (path) return decodeFile(*path, channels, sampleRate);
    if (!bytes) throw AudioIOError::decodeFailed("no path or bytes");
    TemporaryAudioFile file(*bytes);
    return decodeFile(file.path(), channels, sampleRate);
}

Channels decode(const std::filesystem::path& path, double sampleRate) {
    return decode(path, std::nullopt, std::nullopt, sampleRate);
}

Channels decode(std::span<const uint8_t> bytes, double sampleRate) {
    return decode(std::nullopt, bytes, std::nullopt, sampleRate);
}

// Asking for one channel makes the converter average the source channels, so the result is already
// mono and is moved out without a copy.
std::vector<float> decodeMono(const std::filesystem::path& path, double sampleRate) {
    Channels channels = decode(path, std::nullopt, 1, sampleRate);
    return channels.empty() ? std::vector<float>{} : std::move(channels[0]);
}

std::vector<float> decodeMono(std::span<const uint8_t> bytes, double sampleRate) {
    Channels channels = decode(std::nullopt, bytes, 1, sampleRate);
    return channels.empty() ? std::vector<float>{} : std::move(channels[0]);
}

void write(std::span<const float> samples, int64_t sampleRate, int64_t channels, const std::filesystem::path& path,
           const AudioFileFormat& format) {
    std::string extension = path.extension().string();
    // The path yields ".wav" with its dot, while the lookup is given "wav".
    if (!extension.empty()) extension.erase(0, 1);
    AudioFileFormat chosen = AudioFileFormat::fromPathExtension(extension).value_or(format);
    if (chosen.kind() == AudioFileFormat::Kind::wav) {
        WAV::write(samples, sampleRate, channels, path);
        return;
    }
    encodeFile(samples, sampleRate, channels, path, chosen);
}

void encodeFile(std::span<const float> samples, int64_t sampleRate, int64_t channels,
                const std::filesystem::path& path, const AudioFileFormat& format) {
    auto writer = openEncoder(path, sampleRate, channels, format);
    // Integer division leaves out a trailing partial frame: 7 samples in 2 channels give 3 frames.
    const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    Channels planes;
    std::vector<const float*> pointers;
    int64_t offset = 0;
    try {
        for (; offset < frames; offset += encodeBlockFrames) {
            // 150000 frames go out as 65536, 65536 and 18928.
            int64_t count = std::min(encodeBlockFrames, frames - offset);
            deinterleave(samples, channels, offset, count, planes);
            pointers.clear();
            // The pointers are collected anew for each block because refilling the planes can move
            // their storage.
            for (auto& plane : planes) pointers.push_back(plane.data());
            writer->write(pointers.data(), count);
        }
        // The trailer and the close can fail too (a full disk): the file is then not whole.
        writer->finish();
    } catch (const ffmpeg::FFmpegError& error) {
        // The offset advances only after a successful write, so it names the start of the failing
        // block. If finish fails after 100000 frames it stands at 131072, and the minimum reports
        // 100000.
        throw AudioIOError::unsupported("write failed at frame " + std::to_string(std::min(offset, frames)) + ": " +
                                        error.what());
    }
}

}  // namespace tovik::AudioIO
