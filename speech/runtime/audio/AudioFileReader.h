// Reads the audio of any file FFmpeg opens as float channels.
#pragma once

#include "speech/runtime/audio/FFmpegSupport.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace tovik::ffmpeg {

// Decodes the best audio stream of a file (cover art, video and other streams are skipped) to
// float channels at the rate and channel count of its first decoded frame. How much audio a file
// holds is found by decoding it, never by trusting a length in its header.
class AudioFileReader {
public:
    explicit AudioFileReader(const std::filesystem::path& path);
    // Gives up (FFmpegError) once it has read more than `bytesWithoutAudio` bytes of the file
    // since the last audio it found, or before the first: a file of zeros (an unfinished
    // download) is not read to its end. 0: no bound.
    AudioFileReader(const std::filesystem::path& path, int64_t bytesWithoutAudio);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // From the first decoded frame; from the stream's header when the file holds no audio.
    int sampleRate() const;
    int channelCount() const;
    // Whether decoding produced at least one frame.
    bool hasAudio();
    // The length the header claims, in frames; only a hint (for reservations).
    int64_t claimedFrames() const;
    // Up to `maxFrames` frames appended to `into` (resized to the channel count); the number
    // appended, 0 at the end.
    int64_t read(Channels& into, int64_t maxFrames);
    // Frames handed out by `read` so far, counted from the start of the file.
    int64_t position() const;
    // Goes to `frame` (from the start of the file) so that the next `read` begins there. Decoding
    // resumes a little earlier and drops the frames before it, so that decoders that overlap
    // frames start clean. Throws FFmpegError when the file cannot seek.
    void seek(int64_t frame);

    // Decodes a whole file once and counts its frames.
    static int64_t countFrames(const std::filesystem::path& path, int64_t bytesWithoutAudio = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik::ffmpeg
