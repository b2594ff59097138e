// Giving a recording a new title: its folder and its own files (the names that begin with the
// title and "." or " ") move to the new name, and its transcript takes the new title. Nothing
// is ever moved over an existing item.
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <filesystem>
#include <string>

namespace tovik {

// The folder has its new name, but some of its own files kept the old one: every other file
// was renamed. The message says so in the user's language.
class RecordingFilesNotRenamed : public MessageError {
public:
    RecordingFilesNotRenamed(std::filesystem::path folder, const std::string& reason);
    const std::filesystem::path& folder() const { return folder_; }
    const std::string& message() const override { return message_; }

private:
    std::filesystem::path folder_;
    std::string message_;
};

// The folder's path after the rename; the folder itself when the title names it already.
// Throws std::system_error when the folder cannot be moved (it then stays where it was), and
// RecordingFilesNotRenamed when it moved but not all of its own files could follow.
std::filesystem::path renameRecordingFolder(const std::filesystem::path& folder, const std::string& title);

// Renames the folder's own files from `oldName` to `newName`, each to a name short enough for
// the file system (recordingFileName), and retitles its transcript. A file that cannot be moved
// stops no other: the listing error or the first failed move is thrown once all were tried.
void renameRecordingFiles(const std::filesystem::path& folder, const std::string& oldName, const std::string& newName);

// The same, writing a log line in place of throwing.
void renameRecordingFilesLogged(const std::filesystem::path& folder, const std::string& oldName,
                                const std::string& newName);

// After the folder was given a new name outside the application (a file manager, a shell), its
// own files still carry `oldName`: they take the folder's name, as a rename here gives them, so
// that the transcript and the summaries are found again. Nothing moves when the folder already
// holds files of its new name (this application or another device renamed them too) or none of
// the old one. Whether the files were renamed (a failure only writes the log line).
bool followFolderName(const std::filesystem::path& folder, const std::string& oldName);

}  // namespace tovik
