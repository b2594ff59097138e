// The length an audio file's own header states, read without opening a decoder: the first
// scan of a large library asks it of every recording. Only what our recordings are made of is
// read here (MP4/M4A: the sound track's media header and its one edit; WAV: the format and the
// data size); any other file, and any header that states no length or does not hold together,
// is left to the demuxer.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tovik {

struct HeaderLength {
    int64_t frames = 0;
    int sampleRate = 0;
};

// The length in frames at the sample rate the header states, as the demuxer would state it;
// absent when it is not a container read here or the header is not one this reader trusts.
// The file is outside input: every size in it is checked against the file's own size.
std::optional<HeaderLength> headerLength(const std::filesystem::path& audio);
// The same of `audio` already open (never through a link) as `fd`, with `info` its fstat; the
// descriptor stays open.
std::optional<HeaderLength> headerLength(const std::filesystem::path& audio, int fd, const struct stat& info);

}  // namespace tovik
