// Recordings made while sync is on are captured and finalised in the local staging folder and
// only then handed to the sync folder, so that a sync client never sees a growing capture file
// or a half-converted one. This file decides which staged folders are finished and moves one
// folder at a time; the run over all of them belongs to SyncFolder.
#pragma once

#include "speech/runtime/platform/FileOps.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tovik {

// A direct subfolder of the staging folder that holds a finished recording: no ".caf" capture
// left, an ".m4a" present, and a sidecar that is unreadable or does not say it is still
// recording. Symbolic links are not folders here.
bool isFinishedStagedFolder(const std::filesystem::path& folder);

// The finished, non-hidden subfolders of `staging` in plain code-point order of their names;
// empty when the folder cannot be listed.
std::vector<std::filesystem::path> finishedStagedFolders(const std::filesystem::path& staging);

// Renames `folder` in place (its own files too) to a name that is free in `destination`, and
// returns its path; the folder itself when its name is free there already. Throws when the
// folder cannot be renamed.
std::filesystem::path prepareUniqueName(const std::filesystem::path& folder, const std::filesystem::path& destination);

// Hands a finished recording folder to the sync folder `root` under a free name and returns its
// new path. The folder appears there in one rename, complete: across file systems it is first
// copied and synced under a hidden name inside the root. The root is never created: a missing
// root (an unmounted drive) throws ENOENT before anything moves. When the move itself fails the
// folder stays in staging, possibly under its free name already.
std::filesystem::path moveIntoSyncFolder(const std::filesystem::path& folder, const std::filesystem::path& root);

// Moves a recording folder into `destination` (created when missing) under a free name, then
// gives its own files that name. Returns the new path; throws when the folder did not move.
std::filesystem::path moveToFolder(const std::filesystem::path& folder, const std::filesystem::path& destination);

// Why a move out of staging failed: the system's error code when there is one, and a message.
struct PublishFailure {
    std::error_code code;
    std::string message;
    bool operator==(const PublishFailure&) const = default;
};

struct StagedMove {
    std::filesystem::path from;
    std::filesystem::path to;
    bool operator==(const StagedMove&) const = default;
};

// A folder that stayed in staging: without a failure when sync is on but its folder is missing.
struct PendingPublish {
    std::filesystem::path folder;
    std::optional<PublishFailure> failure;
    bool operator==(const PendingPublish&) const = default;
};

struct PublishResult {
    std::vector<StagedMove> moved;
    std::vector<PendingPublish> pending;
};

// Held by one publish run at a time over a staging folder, across threads and processes alike,
// so that two runs never move the same folder twice.
class PublishLock {
public:
    // Empty when another run holds the staging folder. A staging folder that does not exist
    // needs no lock: the run then finds nothing to publish.
    static std::optional<PublishLock> acquire(const std::filesystem::path& staging);
    // The same, but waits for another run to end rather than answer empty.
    static PublishLock waitFor(const std::filesystem::path& staging);

private:
    explicit PublishLock(FileLock lock) : lock_(std::move(lock)) {}
    FileLock lock_;
};

}  // namespace tovik
