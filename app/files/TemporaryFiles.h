// File-system services of recording: removing leftovers of interrupted work, telling whether a
// folder is kept by a sync service, and measuring the free space a recording can use.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tovik {

// Removes temporary items older than `maxAge` seconds: ".converting.m4a" and ".embedding-*.m4a"
// files and the hidden copies of interrupted moves and writes (".<name>.tovik-<UUID>") in each
// root and its non-hidden direct subfolders, and the import, compact and share
// leftovers in `temp` (pass the private temporary folder). Symbolic links are never followed:
// a link is removed as a link, never what it points to. Returns the number of items removed.
int removeStaleTemporaryFiles(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& temp,
                              std::chrono::system_clock::time_point now, double maxAge);

// True for the chosen sync folder and everything under it, and for folders that a sync client
// keeps (an ancestor holding a Syncthing, Dropbox or Nextcloud/ownCloud marker) or that lie on a
// FUSE file system (network and cloud drives).
bool isCloudSyncedLocation(const std::filesystem::path& folder,
                           const std::optional<std::filesystem::path>& syncFolder = std::nullopt);

// Free bytes for this user on the volume of `path`, measured on the nearest existing ancestor
// when the path does not exist yet; absent when they cannot be measured.
std::optional<int64_t> freeBytes(const std::filesystem::path& path, int64_t enough);

}  // namespace tovik
