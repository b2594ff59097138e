// A copy of an .m4a with new artwork and title: the audio packets copied as they are (no new
// encoding), an older picture left out, the JPEG added as the attached picture and the title as
// the song name. Written by FFmpeg's "ipod" muxer and synced before it returns.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovik {

// Throws ffmpeg::FFmpegError (or std::system_error for the final sync); `output` may then be
// left half written, for the caller to remove.
void writeM4AWithArtwork(const std::filesystem::path& input, std::string_view jpeg, int pictureWidth,
                         int pictureHeight, const std::string& title, const std::filesystem::path& output);

}  // namespace tovik
