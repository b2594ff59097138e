// Where the library's recordings lie: the sync folder while sync is on, else the recordings
// folder, plus the finished recordings that still wait in the staging folder. These few
// functions are the library's only view of the sync settings.
#pragma once

#include "app/preferences/Preferences.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace tovik {

// The sync folder when sync is on: "iCloudSync" is set and "syncFolder" names an existing folder.
std::optional<std::filesystem::path> syncRoot(const Preferences& shared);

// The sync folder while sync is on, else the recordings folder in force.
std::filesystem::path libraryRoot(const Preferences& shared);

// Whether libraryRoot() can name the right folder yet. The sync folder is looked up on every
// call, so it always can.
bool isLibraryRootKnown(const Preferences& shared);

// The finished recordings waiting in the staging folder, sorted by name: folders holding an
// ".m4a" and no ".caf" whose sidecar does not say that they are still recording (an unreadable
// sidecar counts as finished). Empty when the folder cannot be listed.
std::vector<std::filesystem::path> finishedStagedRecordings(const std::filesystem::path& staging);

}  // namespace tovik
