// A recording as a shareable web page: the audio page written into a fresh share folder of the
// private temporary folder, with the recording's own audio or a compact mono AAC copy of it.
#pragma once

#include "app/files/DownloadWait.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// The application's logo, "Logo.png" in the resources folder; none when it is not there.
std::optional<std::filesystem::path> logoImageURL();

// "audio/mp4" for m4a, mp4, m4b, aac; "audio/mpeg", "audio/wav", "audio/aiff", "audio/flac";
// else "audio/" and the lower-cased extension.
std::string audioMIMEType(std::string_view extension);

// The bytes of an M4A copy with one AAC channel (the mean of the source's channels) at
// 22,050 Hz and 32 kbit/s. Its temporary file "compact-<UUID>.m4a" is gone when this returns
// or throws.
std::string compactAudio(const std::filesystem::path& source);

// Writes the page of the recording whose JSON transcript is `transcriptFile` into
// "Tovik-share-<UUID>/<name>.html" in the private temporary folder and returns it. Throws what
// a step throws; then no share folder is left.
std::filesystem::path makeWebPageFile(const std::filesystem::path& transcriptFile, bool compact,
                                      const DownloadStatusProvider& provider = localDownloadStatus());

}  // namespace tovik
