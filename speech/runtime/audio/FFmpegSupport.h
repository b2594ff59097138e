// What the engine's files over FFmpeg share: the error they throw, the float channels they hand
// out, and the process-wide settings of the library, made in one place.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovik::ffmpeg {

// A failure of FFmpeg or of the file under it; the text is FFmpeg's description.
class FFmpegError : public std::runtime_error {
public:
    // FFmpeg's description of `code`.
    explicit FFmpegError(int code);
    FFmpegError(const std::string& text, int code);
    // A refusal of the engine's own, with no status from FFmpeg: AVERROR_UNKNOWN.
    explicit FFmpegError(const std::string& text);

    // FFmpeg's status for the failure (an AVERROR), for callers that report it as a number.
    int code() const { return code_; }

private:
    int code_;
};

// One array of samples per channel, all of the same length.
using Channels = std::vector<std::vector<float>>;

std::string errorText(int code);

// Made before FFmpeg opens anything: the library's log level is process-wide.
void quietenLogging();

// The URL under which FFmpeg opens `path` as a plain file, whatever its name.
std::string fileURL(const std::filesystem::path& path);

// Throws FFmpegError for a negative FFmpeg status.
void check(int code, const std::string& context = {});

}  // namespace tovik::ffmpeg
