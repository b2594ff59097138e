// Small stateless helpers of the library: the cover plan, whether a file is on this computer,
// free-space levels and paths on the product's web site.
#pragma once

#include "app/files/DownloadWait.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

namespace CoverPolicy {

enum class Plan { leave, embed, clearKey };

Plan plan(const std::optional<std::string>& storedKey, const std::string& currentKey, bool refresh,
          bool sidecarAvailable, bool coverPossible);

}  // namespace CoverPolicy

// True unless the file is known to wait for a download from a sync service.
bool isFileDownloaded(const std::filesystem::path& file,
                      const DownloadStatusProvider& provider = localDownloadStatus());

namespace DiskSpace {

enum class Level { ok, low, tooLow };

// Bytes available to this user on the volume of `path`; absent when they cannot be measured.
std::optional<int64_t> availableBytes(const std::filesystem::path& path);
Level level(std::optional<int64_t> availableBytes);
Level level(const std::filesystem::path& path);

}  // namespace DiskSpace

namespace SitePath {

extern const std::vector<std::string> languages;

std::string language(const std::optional<std::string>& identifier);
std::string path(std::string_view path, const std::optional<std::string>& anchor,
                 const std::optional<std::string>& languageIdentifier);

}  // namespace SitePath

}  // namespace tovik
