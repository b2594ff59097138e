// The recordings folder: the user's choice, the legacy "outputDir", or ~/Music/Tovik; the
// root a new recording starts in; and the folder listing one level deep that the recovery
// and the transcript listing share.
#pragma once

#include "app/preferences/Preferences.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

// $HOME, else the user database's home folder.
std::filesystem::path homeFolder();

// The desktop's music folder (~/Music unless the user's folders say otherwise) with "Tovik".
std::filesystem::path defaultOutputFolder();

// Where recordings wait while sync is on: $XDG_DATA_HOME/Tovik/Recording.
std::filesystem::path stagingFolder();

// At launch: takes the chosen folder ("outputPath") into force. False when a folder was chosen
// but cannot be reached now (an unmounted disk): the run then uses the fallback of outputFolder()
// and the choice stays stored for the next launch.
bool restoreOutputFolderAccess(const Preferences& shared);
bool restoreOutputFolderAccess();

// The folder in force: the chosen folder restored at launch, else "outputDir" ("~", "~/...", or an
// absolute path; anything else counts as absent), else the default folder.
std::filesystem::path outputFolder(const Preferences& shared);
std::filesystem::path outputFolder();

// Stores a new choice (absent: back to the default) and takes it into force.
void setOutputFolder(const std::optional<std::filesystem::path>& folder, Preferences& shared);
void setOutputFolder(const std::optional<std::filesystem::path>& folder);

// The staging folder while "iCloudSync" is set, else the recordings folder.
std::filesystem::path newRecordingRoot(const Preferences& shared);
std::filesystem::path newRecordingRoot();

// The folder's own non-folder items and everything directly inside each of its subfolders,
// hidden items left out, never deeper; sorted by name within each level. Never fails.
std::vector<std::filesystem::path> folderItemsOneLevelDeep(const std::filesystem::path& folder);

// The names in a folder (hidden ones left out unless asked for), sorted by plain code-point
// order; empty when it cannot be listed.
std::vector<std::string> folderEntryNames(const std::filesystem::path& folder, bool includeHidden = false);

// The absolute spelling of a path with "." and ".." resolved and no trailing slash; symbolic
// links are left as they are.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

// "~/Music/Tovik" for a folder in the user's home; any other folder by its whole path.
std::string abbreviatedFolderPath(const std::filesystem::path& folder);

// A directory that is not a symbolic link.
bool isRealDirectory(const std::filesystem::path& path);

void removeItemIgnoringError(const std::filesystem::path& path);

}  // namespace tovik
