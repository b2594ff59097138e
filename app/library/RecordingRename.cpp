#include "app/library/RecordingRename.h"

#include "app/files/FileCoordination.h"
#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/Transcript.h"

#include <QString>

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace tovik {

namespace {

bool sameItem(const fs::path& a, const fs::path& b) {
    struct stat first{};
    struct stat second{};
    return lstat(a.c_str(), &first) == 0 && lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// After the folder itself moved: its files follow, and a file that cannot is the caller's news.
fs::path renameFilesAfterFolder(const fs::path& folder, const std::string& oldName, const std::string& name) {
    try {
        renameRecordingFiles(folder, oldName, name);
    } catch (const std::exception& error) {
        throw RecordingFilesNotRenamed(folder, error.what());
    }
    return folder;
}

fs::path moveToFreeName(const fs::path& folder, const std::string& oldName, const std::string& name) {
    const fs::path parent = folder.parent_path();
    const std::string target = uniqueFolderName(name, parent);
    moveItemCoordinated(folder, parent / target);
    return renameFilesAfterFolder(parent / target, oldName, target);
}

}  // namespace

RecordingFilesNotRenamed::RecordingFilesNotRenamed(fs::path folder, const std::string& reason)
    : folder_(std::move(folder)),
      message_(localizedText("rename.filesKeptName", "De opname heet nu %1$@, maar niet al haar bestanden kregen de nieuwe naam: %2$@",
                             {folder_.filename().string(), reason})) {}

fs::path renameRecordingFolder(const fs::path& folder, const std::string& title) {
    const std::string name = sanitizedFolderName(title);
    const std::string oldName = folder.filename().string();
    const fs::path parent = folder.parent_path();
    if (name == oldName) return folder;

    // A legacy date name carries the recording's date; a sidecar keeps it once the name is gone.
    try {
        RecordingMeta::read(folder);
    } catch (const std::exception&) {
        if (isRecordingName(oldName)) {
            try {
                RecordingMeta meta;
                meta.created = std::chrono::floor<std::chrono::seconds>(recordingDate(folder / (oldName + ".json")));
                meta.write(folder);
            } catch (const std::exception&) {
            }
        }
    }

    const bool caseOnly = QString::fromStdString(name).toLower() == QString::fromStdString(oldName).toLower();
    // On a case-sensitive file system another folder may already carry the new spelling: the
    // rename then takes a free name like any other.
    if (!caseOnly || (itemExists(parent / name) && !sameItem(parent / name, folder)))
        return moveToFreeName(folder, oldName, name);

    const fs::path temporary = parent / (".rename-" + makeUUID());
    moveItemCoordinated(folder, temporary);
    try {
        moveItemCoordinated(temporary, parent / name);
    } catch (...) {
        try {
            moveItemCoordinated(temporary, folder);
        } catch (const std::exception&) {
        }
        throw;
    }
    return renameFilesAfterFolder(parent / name, oldName, name);
}

void renameRecordingFiles(const fs::path& folder, const std::string& oldName, const std::string& newName) {
    if (oldName == newName) return;
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) throw std::system_error(error, "cannot list " + folder.string());
    std::exception_ptr firstFailure;
    for (const std::string& name : folderEntryNames(folder)) {
        if (!name.starts_with(oldName + ".") && !name.starts_with(oldName + " ")) continue;
        try {
            moveItemCoordinated(folder / name, folder / recordingFileName(newName, name.substr(oldName.size())));
        } catch (const std::exception&) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    retitleTranscriptFiles(folder / (newName + ".json"), oldName, newName);
    if (firstFailure) std::rethrow_exception(firstFailure);
}

bool followFolderName(const fs::path& folder, const std::string& oldName) {
    const std::string newName = folder.filename().string();
    if (oldName.empty() || oldName == newName) return false;
    // Only the files named with a point count: a summary of one name ("Talk Notes.md") begins
    // with the other when one name extends the other by a word.
    auto holdsFilesOf = [names = folderEntryNames(folder)](const std::string& name) {
        for (const std::string& entry : names)
            if (entry.starts_with(name + ".")) return true;
        return false;
    };
    if (holdsFilesOf(newName) || !holdsFilesOf(oldName)) return false;
    renameRecordingFilesLogged(folder, oldName, newName);
    return true;
}

void renameRecordingFilesLogged(const fs::path& folder, const std::string& oldName, const std::string& newName) {
    try {
        renameRecordingFiles(folder, oldName, newName);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Tovik: folder moved, but renaming its files failed: %s\n", error.what());
    }
}

}  // namespace tovik
