// Giving a recording a new title: its folder and its own files (the names that begin with the
// title and "." or " ") move to the new name, and its transcript takes the new title. Nothing
// is ever moved over an existing item.
#pragma once

#include <filesystem>
#include <string>

namespace tovik {

// The folder's path after the rename; the folder itself when the title names it already.
// Throws std::system_error when the folder cannot be moved (it then stays where it was).
std::filesystem::path renameRecordingFolder(const std::filesystem::path& folder, const std::string& title);

// Renames the folder's own files from `oldName` to `newName` and retitles its transcript.
// Throws the listing error or the first failed move; files moved before it stay moved.
void renameRecordingFiles(const std::filesystem::path& folder, const std::string& oldName, const std::string& newName);

// The same, writing a log line in place of throwing.
void renameRecordingFilesLogged(const std::filesystem::path& folder, const std::string& oldName,
                                const std::string& newName);

}  // namespace tovik
