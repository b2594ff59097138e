// The capture file on disk: a CAF of interleaved little-endian 32-bit floats whose data chunk
// is open-ended while recording, so that a file left by a crash reads up to its last whole frame.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tovik {

// Writes a capture file. Statuses are errno values; 0 is success.
class CaptureFileWriter {
public:
    // Creates the file, failing with EEXIST when one is already at `path`, and syncs its folder
    // once the header is written; throws std::system_error with errno. Holds the file's lock
    // until it is closed.
    CaptureFileWriter(const std::filesystem::path& path, int channels, double sampleRate);
    ~CaptureFileWriter();
    CaptureFileWriter(const CaptureFileWriter&) = delete;
    CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

    // Appends whole frames. On a failure the file is cut back to its last whole frame;
    // `stored` tells how many of these frames reached the file either way.
    int append(const float* samples, int64_t frames, int64_t& stored);

    // Writes the data size into the header, syncs and closes. Later calls do nothing.
    int close();

    int64_t frames() const { return frames_; }

private:
    int fd_ = -1;
    int channels_;
    int64_t frames_ = 0;
    int64_t unsyncedBytes_ = 0;
    int64_t syncBytes_ = 0;
};

// Whether a writer or a conversion holds the capture file's lock now. A writer holds it for the
// recording's whole life and a conversion for its own, so that no other process converts or
// removes a capture that is still being written or converted.
bool isCaptureInUse(const std::filesystem::path& path);

struct CaptureFileFormat {
    int channels = 0;
    double sampleRate = 0;
    // Whole frames in the file; a trailing partial frame is not counted.
    int64_t frames = 0;
};

// Reads a capture file written by CaptureFileWriter (or any CAF of float32 little-endian PCM).
// Statuses are negative errno values or FFmpeg's AVERROR_INVALIDDATA for a malformed file.
class CaptureFileReader {
public:
    // Throws CaptureFileReader::Failure.
    explicit CaptureFileReader(const std::filesystem::path& path);
    ~CaptureFileReader();
    CaptureFileReader(const CaptureFileReader&) = delete;
    CaptureFileReader& operator=(const CaptureFileReader&) = delete;

    struct Failure {
        int status;
    };

    const CaptureFileFormat& format() const { return format_; }

    // Reads up to `maxFrames` frames; 0 at the end. Throws Failure.
    int64_t read(float* destination, int64_t maxFrames);

private:
    int fd_ = -1;
    CaptureFileFormat format_;
    int64_t dataOffset_ = 0;
    int64_t framesRead_ = 0;
};

}  // namespace tovik
