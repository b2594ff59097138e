/*
 * Delivers mono samples to the recogniser from memory or from a file. The file stream's
 * constructor counts the frames by decoding, checks the rates and builds the converter. After
 * that, read pulls one chunk at a time through the reader and the converter. The call that reaches
 * the counted length also drains the converter, so the last samples arrive with the last chunk.
 * Reader and converter errors leave as SayoError invalidAudio.
 */
#include "speech/recognition/AudioStream.h"

#include "speech/recognition/SayoError.h"
#include "speech/runtime/audio/AudioFileReader.h"
#include "speech/runtime/audio/SampleConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tovik {

// position_ never passes the end, so the clamp's upper bound stays at or above 0, and a negative
// maxSamples reads nothing.
int64_t ArrayAudioStream::read(std::vector<float>& into, int64_t maxSamples) {
    const int64_t remaining = static_cast<int64_t>(samples_.size()) - position_;
    const int64_t count = std::clamp<int64_t>(maxSamples, 0, remaining);
    into.insert(into.end(), samples_.begin() + position_, samples_.begin() + position_ + count);
    position_ += count;
    return count;
}

void checkInputRate(double rate, const std::string& source) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(rate >= lowestInputRate && rate <= highestInputRate)) {
        char shown[64];
        std::snprintf(shown, sizeof shown, "%.6g", rate);
        throw SayoError::invalidAudio(source + ": a sample rate of " + shown +
                                      " Hz is outside the 1000 to 1000000 Hz that can be transcribed");
    }
}

FileAudioStream::FileAudioStream(const std::filesystem::path& url, double sampleRate, double chunkSeconds)
    : path_(url) {
    int64_t sourceRate = 0;
    try {
        file_ = std::make_unique<ffmpeg::AudioFileReader>(url);
        if (file_->hasAudio()) lengthFrames_ = ffmpeg::AudioFileReader::countFrames(url);
        sourceRate = file_->sampleRate();
    } catch (const ffmpeg::FFmpegError& error) {
        throw SayoError::invalidAudio(url.string() + ": " + error.what());
    }
    const auto noAudio = [&] { return SayoError::invalidAudio(url.string() + " decoded to no audio"); };
    // The rate is judged only when there are frames; a file without audio gets the "decoded to no
    // audio" error instead.
    if (lengthFrames_ >= 1) checkInputRate(static_cast<double>(sourceRate), url.string());
    if (lengthFrames_ < 1 || !std::isfinite(sampleRate) || sampleRate < 1 ||
        sampleRate > std::numeric_limits<int>::max())
        throw noAudio();
    try {
        converter_ = std::make_unique<ffmpeg::SampleConverter>(
            static_cast<int>(sourceRate), file_->channelCount(), static_cast<int>(std::lround(sampleRate)), 1);
    } catch (const ffmpeg::FFmpegError&) {
        throw noAudio();
    }
    // NaN passes through clamp unchanged and its cast to an integer is undefined, so it is handled
    // apart; clamping keeps the other values within uint32_t.
    double chunk = chunkSeconds * static_cast<double>(sourceRate);
    chunkFrames_ = std::isnan(chunk)
                       ? 0
                       : static_cast<uint32_t>(std::clamp(chunk, 0.0, double(std::numeric_limits<uint32_t>::max())));
    // Truncated: 1000 frames at 44100 Hz converted to 16000 Hz give 362, from 362.8.
    totalSamples_ = static_cast<int64_t>(sampleRate * static_cast<double>(lengthFrames_) / static_cast<double>(sourceRate));
}

// Defined here because the header only forward-declares the reader and converter, and unique_ptr
// needs the complete types to delete them.
FileAudioStream::~FileAudioStream() = default;

int64_t FileAudioStream::read(std::vector<float>& into, int64_t maxSamples) {
    if (finished_) return drain(into);
    int64_t delivered = 0;
    ffmpeg::Channels chunk;
    ffmpeg::Channels converted;
    // A chunk may yield no samples while the resampler still holds them, so the loop goes on until
    // enough are delivered or the file ends.
    while (maxSamples >= 1 && !finished_ && delivered < maxSamples) {
        const int64_t remaining = lengthFrames_ - file_->position();
        if (remaining < 1) {
            finished_ = true;
            break;
        }
        for (auto& channel : chunk) channel.clear();
        int64_t frames = 0;
        try {
            frames = file_->read(chunk, std::min<int64_t>(remaining, chunkFrames_));
        } catch (const ffmpeg::FFmpegError& error) {
            throw SayoError::invalidAudio(std::string("read failed: ") + error.what());
        }
        if (frames == 0) {
            finished_ = true;
            break;
        }
        converted.clear();
        try {
            converter_->convert(chunk, 0, static_cast<size_t>(frames), converted);
        } catch (const ffmpeg::FFmpegError& error) {
            throw SayoError::invalidAudio(std::string("convert failed: ") + error.what());
        }
        into.insert(into.end(), converted[0].begin(), converted[0].end());
        delivered += static_cast<int64_t>(converted[0].size());
        if (file_->position() >= lengthFrames_) finished_ = true;
    }
    if (finished_) delivered += drain(into);
    return delivered;
}

int64_t FileAudioStream::drain(std::vector<float>& into) {
    if (drained_) return 0;
    // Set before the flush, so a flush that throws is not tried again.
    drained_ = true;
    ffmpeg::Channels tail;
    try {
        converter_->flush(tail);
    } catch (const ffmpeg::FFmpegError& error) {
        throw SayoError::invalidAudio(std::string("drain failed: ") + error.what());
    }
    into.insert(into.end(), tail[0].begin(), tail[0].end());
    return static_cast<int64_t>(tail[0].size());
}

}  // namespace tovik
