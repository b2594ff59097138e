// Every finished recording's cover picture: its own cassette (title and length on the sticker, in
// its tape colour) on a navy square with the product's web address, kept as a hidden
// ".cover-<key>.jpg" beside the audio and embedded in the .m4a. The key names the title, length
// and colour the picture shows.
#pragma once

#include "app/files/CoverImage.h"
#include "app/library/Recording.h"

#include <QByteArray>
#include <QImage>

#include <filesystem>
#include <optional>
#include <string>

namespace tovik {

inline constexpr int coverPixels = 1024;

// The picture, 1024 × 1024 pixels, always in the light appearance.
QImage renderCoverImage(const std::string& title, double duration, TapeColor color);
// The picture as JPEG at quality 85; none when it cannot be made.
std::optional<QByteArray> renderCoverJPEG(const std::string& title, double duration, TapeColor color);

// Base 36 of FNV-1a over "title|seconds[|colour]|3" (no colour part for red).
std::string coverKey(const std::string& title, double duration, TapeColor color);

}  // namespace tovik
