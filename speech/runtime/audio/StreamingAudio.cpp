/*
 * Reads a file block by block through a decoder and, when the wanted format differs from the
 * file's, a converter, and writes interleaved samples through an encoder one block of planes at a
 * time. On the converting path, decoded frames go into `ready_`, blocks are cut from its front,
 * and `readyOffset_` marks how much has been handed out. On the plain path the decoder fills the
 * returned block itself. FFmpeg errors caught here are rethrown as AudioIOError. Reader and writer
 * both keep state between calls, and the writer needs `finish` for its closing errors to reach the
 * caller.
 */
#include "speech/runtime/audio/StreamingAudio.h"

#include "speech/runtime/audio/AudioEncoding.h"
#include "speech/runtime/audio/AudioFileReader.h"
#include "speech/runtime/audio/SampleConverter.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tovik::AudioIO {

namespace {

// Source frames decoded per step while a block is being filled.
constexpr int64_t sourceStepFrames = 65536;

// The shortest text that reads back as the same double, always with a fraction ("16000.0").
std::string rateText(double rate) {
    // The shortest form of a double takes at most 24 characters, so 64 leave ample room and the
    // result needs no error check.
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, rate);
    std::string out(text, result.ptr);
    // The letter n stands for "nan" and "inf", and e for an exponent; such texts get no ".0".
    // 44100.5 also stays as it is, while 16000 becomes "16000.0".
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

}  // namespace

StreamingReader::StreamingReader(const std::filesystem::path& path, std::optional<int64_t> channels,
                                 double sampleRate)
    : targetRate_(sampleRate) {
    try {
        file_ = std::make_unique<ffmpeg::AudioFileReader>(path);
        // Counting works from the path, apart from `file_`, so the reader opened above still
        // stands at its first frame for `read`.
        totalSourceFrames_ = file_->hasAudio() ? ffmpeg::AudioFileReader::countFrames(path) : 0;
    } catch (const ffmpeg::FFmpegError& error) {
        throw AudioIOError::decodeFailed("open " + path.string() + ": " + error.what());
    }
    const int sourceChannels = file_->channelCount();
    sourceSampleRate_ = file_->sampleRate();
    // A requested count of 0 or -3 becomes 1. The same floor covers a file that reports no
    // channels, so the count is at least 1 from here on.
    channelCount_ = channels ? std::max<int64_t>(*channels, 1) : std::max(sourceChannels, 1);
    if (!ffmpeg::isUsableRate(sampleRate) || channelCount_ > 64)
        throw AudioIOError::decodeFailed("cannot build " + rateText(sampleRate) + " Hz " +
                                         std::to_string(channelCount_) + "ch format");
    // A file with no audio needs no converter: every read ends at once.
    if (!file_->hasAudio()) return;
    // Both rate and channel count must match exactly to skip the converter. A 16000 Hz stereo file
    // asked for as 16000 Hz mono still gets one.
    if (sampleRate == sourceSampleRate_ && sourceChannels == channelCount_) return;
    try {
        // The converter takes whole rates, so 22050.4 is converted as 22050. The limit of 64
        // channels checked above keeps the narrowing to int exact.
        converter_ = std::make_unique<ffmpeg::SampleConverter>(file_->sampleRate(), sourceChannels,
                                                               static_cast<int>(std::lround(sampleRate)),
                                                               static_cast<int>(channelCount_));
    } catch (const ffmpeg::FFmpegError&) {
        throw AudioIOError::decodeFailed("cannot convert " + std::to_string(sourceChannels) + " ch, " +
                                         std::to_string(file_->sampleRate()) + " Hz, Float32, deinterleaved to " +
                                         std::to_string(channelCount_) + "ch " + rateText(sampleRate) + " Hz");
    }
}

// Defined here because the header only forward-declares the decoder and converter, and unique_ptr
// needs their complete types to delete them.
StreamingReader::~StreamingReader() = default;

int64_t StreamingReader::sourceFramePosition() const { return file_->position(); }

// Blocks may be shorter than `maxFrames`, notably the last one. The end is found when a call has
// no frames left to give, which sets `finished_` so that later calls return at once.
std::optional<Channels> StreamingReader::read(int64_t maxFrames) {
    if (finished_) return std::nullopt;
    if (maxFrames > std::numeric_limits<uint32_t>::max())
        throw AudioIOError::decodeFailed("cannot allocate a " + std::to_string(maxFrames) + "-frame buffer");
    // Asking for nothing returns none without setting `finished_`, so a later call with a positive
    // count still continues the stream.
    if (maxFrames <= 0) return std::nullopt;
    try {
        if (!converter_) {
            Channels block;
            int64_t frames = file_->read(block, maxFrames);
            if (frames == 0) {
                finished_ = true;
                return std::nullopt;
            }
            return block;
        }
        // Measures the first channel only, which relies on the converter appending equally many
        // frames to each channel.
        const auto readyFrames = [&] { return ready_.empty() ? size_t{0} : ready_[0].size() - readyOffset_; };
        // Handed-out frames go before more are converted, so memory stays at about one block.
        if (readyOffset_ > 0) {
            for (auto& channel : ready_) channel.erase(channel.begin(), channel.begin() + static_cast<long>(readyOffset_));
            readyOffset_ = 0;
        }
        // Kept outside the loop so that its planes can reuse their storage from one step to the
        // next.
        Channels source;
        // Decodes until the request is covered or the file ends. Going from 48000 to 16000 Hz, one
        // step of 65536 source frames gives about 21845 frames. A request for 16000 then needs one
        // step and leaves about 5845 for the next call.
        while (!sourceEOF_ && readyFrames() < static_cast<size_t>(maxFrames)) {
            for (auto& channel : source) channel.clear();
            int64_t frames = file_->read(source, sourceStepFrames);
            if (frames == 0) {
                sourceEOF_ = true;
                // Frames still held inside the converter come out here, at the very end.
                // `sourceEOF_` keeps later calls out of this loop, so the flush happens once.
                converter_->flush(ready_);
                break;
            }
            converter_->convert(source, 0, static_cast<size_t>(frames), ready_);
        }
        size_t frames = std::min(readyFrames(), static_cast<size_t>(maxFrames));
        if (frames == 0) {
            finished_ = true;
            return std::nullopt;
        }
        Channels block(ready_.size());
        for (size_t c = 0; c < ready_.size(); ++c) {
            auto begin = ready_[c].begin() + static_cast<long>(readyOffset_);
            block[c].assign(begin, begin + static_cast<long>(frames));
        }
        // The frames are only marked as handed out. The next call erases them in one go before it
        // converts more.
        readyOffset_ += frames;
        return block;
    } catch (const ffmpeg::FFmpegError& error) {
        throw AudioIOError::decodeFailed(error.what());
    }
}

std::optional<std::vector<float>> StreamingReader::readMono(int64_t maxFrames) {
    auto block = read(maxFrames);
    if (!block || block->empty()) return std::nullopt;
    // Takes the first channel and drops the others without mixing them. For a true mix the reader
    // has to be constructed with one channel.
    return std::move((*block)[0]);
}

StreamingWriter::StreamingWriter(const std::filesystem::path& path, int64_t sampleRate, int64_t channels,
                                 std::optional<AudioFileFormat> format)
    : channels_(channels) {
    if (!format) {
        // `extension()` includes the dot, as in ".wav", and the lookup is given the text without
        // it. An extension it does not recognise falls back to WAVE.
        std::string extension = path.extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        format = AudioFileFormat::fromPathExtension(extension).value_or(AudioFileFormat::wav());
    }
    file_ = openEncoder(path, sampleRate, channels, *format);
}

StreamingWriter::~StreamingWriter() = default;

void StreamingWriter::write(std::span<const float> samples) {
    if (!file_) throw AudioIOError::unsupported("writer already finished");
    // Integer division drops the incomplete frame: 7 samples in 2 channels make 3 frames. The odd
    // sample is not kept for the next call, so callers must split their input at frame boundaries.
    const int64_t frames = static_cast<int64_t>(samples.size()) / channels_;
    std::vector<const float*> pointers;
    for (int64_t offset = 0; offset < frames; offset += blockFrames) {
        int64_t count = std::min(blockFrames, frames - offset);
        deinterleave(samples, channels_, offset, count, buffer_);
        // The pointers are gathered anew for each block, because refilling `buffer_` may move its
        // planes.
        pointers.clear();
        for (auto& plane : buffer_) pointers.push_back(plane.data());
        try {
            file_->write(pointers.data(), count);
        } catch (const ffmpeg::FFmpegError& error) {
            throw AudioIOError::unsupported(std::string("write failed: ") + error.what());
        }
    }
}

void StreamingWriter::finish() {
    if (!file_) return;
    // Ownership leaves the member before anything can throw. Even after a failed finish the writer
    // therefore counts as finished: another `finish` does nothing, `write` throws, and the local
    // pointer releases the encoder on either path.
    auto file = std::move(file_);
    buffer_.clear();
    try {
        file->finish();
    } catch (const ffmpeg::FFmpegError& error) {
        throw AudioIOError::unsupported(std::string("write failed: ") + error.what());
    }
}

}  // namespace tovik::AudioIO
