#include "speech/runtime/audio/FFmpegSupport.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <mutex>

namespace tovik::ffmpeg {

FFmpegError::FFmpegError(int code) : FFmpegError(errorText(code), code) {}

FFmpegError::FFmpegError(const std::string& text, int code) : std::runtime_error(text), code_(code) {}

FFmpegError::FFmpegError(const std::string& text) : FFmpegError(text, AVERROR_UNKNOWN) {}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg's informational chatter (encoder statistics on every close) is not for the user's
// console; its errors stay visible, and every failure also reaches the caller as an exception.
// A level another part of the process set on purpose is left alone.
void quietenLogging() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    });
}

// FFmpeg reads "name:" at the start of a path as a protocol ("concat:", "http:"); the explicit
// file protocol keeps every path a plain file name.
std::string fileURL(const std::filesystem::path& path) { return "file:" + path.string(); }

void check(int code, const std::string& context) {
    if (code < 0) throw FFmpegError(context.empty() ? errorText(code) : context + ": " + errorText(code), code);
}

}  // namespace tovik::ffmpeg
