#include "app/capture/M4AConversion.h"
#include "app/files/RecordingNames.h"

#include "app/capture/CaptureFile.h"
#include "app/capture/RecorderMessages.h"
#include "app/files/HandedOnFiles.h"
#include "app/files/RecorderError.h"
#include "speech/runtime/audio/AudioFileReader.h"
#include "speech/runtime/audio/AudioFileWriter.h"
#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/audio/SampleConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

namespace fs = std::filesystem;

namespace tovik {
namespace {

constexpr int outputRate = 48'000;
constexpr int outputChannels = 2;
// One 65,536-byte transfer buffer: the conversion runs in constant memory however long the file.
constexpr int64_t transferFrames = 8'192;
// Capture samples are floats that may pass full scale; far beyond it (one flipped exponent bit
// is enough) the AAC encoder spins for minutes or refuses the whole file. Louder than this is
// clipping anyway.
constexpr float loudestSample = 8.0f;
// The longest file name that Linux file systems take, in bytes.
constexpr size_t longestName = 255;
constexpr const char* temporarySuffix = ".converting.m4a";

// A sample the encoder can take: not-a-number and infinities become silence, the rest is clamped.
float encodable(float sample) {
    if (!std::isfinite(sample)) return 0.0f;
    return std::clamp(sample, -loudestSample, loudestSample);
}

struct EncodeFailure {
    int status;
};

// The one place where a failed step of converting `source` becomes the conversion's error: the
// capture reader's, the encoder's and the file system's statuses alike. A RecorderError the step
// made itself passes unchanged.
template <typename Step>
auto converting(const fs::path& source, Step step) {
    try {
        return step();
    } catch (const CaptureFileReader::Failure& failure) {
        throw RecorderError(convertFailedMessage(failure.status, source));
    } catch (const EncodeFailure& failure) {
        throw RecorderError(convertFailedMessage(failure.status, source));
    } catch (const std::system_error& error) {
        throw RecorderError(convertFailedMessage(AVERROR(error.code().value()), source));
    }
}

// The writer's failures carry FFmpeg's status; the conversion reports it apart from the reader's.
template <typename Step>
auto encoding(Step step) {
    try {
        return step();
    } catch (const ffmpeg::FFmpegError& failure) {
        throw EncodeFailure{failure.code()};
    }
}

// AAC-LC at 128 kb/s (the encoder's own rate for stereo) in MPEG-4 audio, whatever the path's
// extension. Recordings name the FFmpeg that encoded them, as they always have.
std::unique_ptr<ffmpeg::AudioFileWriter> openM4A(const fs::path& path) {
    ffmpeg::EncoderSettings settings;
    settings.codec = ffmpeg::Codec::aac;
    settings.sampleRate = outputRate;
    settings.channels = outputChannels;
    settings.bitRate = 128'000;
    settings.container = "ipod";
    settings.namesEncoder = true;
    return encoding([&] { return std::make_unique<ffmpeg::AudioFileWriter>(path, settings); });
}

// Hands planar channels to the writer, cleaned for the encoder, and empties them.
void writeEncodable(ffmpeg::AudioFileWriter& writer, ffmpeg::Channels& planes) {
    const float* pointers[outputChannels];
    for (size_t c = 0; c < outputChannels; ++c) {
        for (float& sample : planes[c]) sample = encodable(sample);
        pointers[c] = planes[c].data();
    }
    encoding([&] { writer.write(pointers, static_cast<int64_t>(planes[0].size())); });
    for (auto& plane : planes) plane.clear();
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The length of the longest prefix of `text` of at most `bytes` bytes that ends between two
// UTF-8 characters.
// "<base>.converting.m4a" beside the capture. A base too long for that name is shortened and
// told apart from other shortened bases by a hash of the whole name.
fs::path temporaryPathFor(const fs::path& cafPath) {
    const std::string stem = cafPath.stem().string();
    std::string name = stem + temporarySuffix;
    if (name.size() > longestName) {
        char hash[20];
        std::snprintf(hash, sizeof hash, "-%016zx", std::hash<std::string>{}(stem));
        const size_t room = longestName - std::string_view(temporarySuffix).size() - std::string_view(hash).size();
        name = stem.substr(0, characterBoundary(stem, room)) + hash + temporarySuffix;
    }
    return cafPath.parent_path() / name;
}

// Whether two paths name the same file: the same text, or one file reached two ways.
bool sameFile(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

void encodeM4A(const fs::path& cafPath, const fs::path& outPath) {
    converting(cafPath, [&] {
        CaptureFileReader reader(cafPath);
        if (reader.format().channels != outputChannels || reader.format().sampleRate != outputRate) {
            throw EncodeFailure{AVERROR_INVALIDDATA};
        }
        // A recording stopped before its first block has nothing to encode: an .m4a without an
        // audio stream would replace it.
        if (reader.format().frames == 0) throw RecorderError(emptyCaptureMessage(cafPath));
        const auto writer = openM4A(outPath);
        std::vector<float> buffer(static_cast<size_t>(transferFrames) * outputChannels);
        ffmpeg::Channels planes(outputChannels);
        int64_t encoded = 0;
        // Only a read of 0 frames ends the loop, so a short last read is encoded too.
        while (const int64_t frames = reader.read(buffer.data(), transferFrames)) {
            for (auto& plane : planes) plane.resize(static_cast<size_t>(frames));
            for (size_t i = 0; i < static_cast<size_t>(frames); ++i) {
                planes[0][i] = buffer[2 * i];
                planes[1][i] = buffer[2 * i + 1];
            }
            writeEncodable(*writer, planes);
            encoded += frames;
        }
        // The file shrank under us to nothing: there is still no audio to keep.
        if (encoded == 0) throw RecorderError(emptyCaptureMessage(cafPath));
        encoding([&] { writer->finish(); });
    });
}

void encodeAudioFileM4A(const fs::path& source, const fs::path& outPath) {
    converting(source, [&] {
        // The encoder's failures leave as EncodeFailure with their own status; whatever else FFmpeg
        // refuses (the source's reading, the resampling) is a file it cannot take.
        const FileDescriptor held = openOwnFile(source);
        try {
            ffmpeg::AudioFileReader reader(heldFilePath(held));
            if (!reader.hasAudio()) throw EncodeFailure{AVERROR_INVALIDDATA};
            ffmpeg::SampleConverter converter(reader.sampleRate(), reader.channelCount(), outputRate, outputChannels);
            const auto writer = openM4A(outPath);
            ffmpeg::Channels input, output;
            while (reader.read(input, transferFrames) > 0) {
                converter.convert(input, 0, input[0].size(), output);
                for (auto& plane : input) plane.clear();
                writeEncodable(*writer, output);
            }
            converter.flush(output);
            writeEncodable(*writer, output);
            encoding([&] { writer->finish(); });
        } catch (const ffmpeg::FFmpegError&) {
            throw EncodeFailure{AVERROR_INVALIDDATA};
        }
    });
}

fs::path convertToM4A(const fs::path& cafPath) {
    const fs::path m4a = fs::path(cafPath).replace_extension(".m4a");
    // The result would take the capture's own place, and removing "the capture" would then
    // remove the result.
    if (sameFile(cafPath, m4a)) throw RecorderError(convertOntoItselfMessage(cafPath));
    std::error_code ignored;
    if (fs::symlink_status(cafPath, ignored).type() == fs::file_type::not_found) {
        throw RecorderError(convertMissingMessage(AVERROR(ENOENT), cafPath));
    }
    // Held until the capture is gone: a capture that its writer or another conversion holds is
    // left to them.
    const std::optional<FileLock> hold = FileLock::take(cafPath, false, false);
    if (!hold) throw CaptureInUse(convertFailedMessage(AVERROR(EBUSY), cafPath));
    const fs::path temporary = temporaryPathFor(cafPath);
    removeQuietly(temporary);
    try {
        converting(cafPath, [&] {
            encodeM4A(cafPath, temporary);
            // The new file must be on disk before it takes the old one's place and the capture goes.
            syncPath(temporary);
            moveItem(temporary, m4a, MoveMode::replace);
        });
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
    // Until the folder's new entry is on disk a power loss could bring back the folder without
    // the .m4a: the capture goes only once it is.
    converting(cafPath, [&] { syncPath(m4a.parent_path().empty() ? fs::path(".") : m4a.parent_path()); });
    removeQuietly(cafPath);
    return m4a;
}

}  // namespace tovik
