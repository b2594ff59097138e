// The same recording in two locations (the local recordings folder and the sync folder), found
// by its creation date and length, whether a local recording is wholly present in its copy, and
// the copy of one recording out of the sync folder. Switching sync on or off is built from these.
#pragma once

#include "app/files/DownloadWait.h"

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// Recording folders of a location by the exact "created" date of their sidecars, each list in
// the order of the location's folder listing. Folders without a readable sidecar are left out.
using CreatedDateIndex = std::map<std::chrono::sys_seconds, std::vector<std::filesystem::path>>;
CreatedDateIndex createdDateIndex(const std::filesystem::path& location);

struct Counterpart {
    // same: the other location holds this recording; doubt: a recording there has the same
    // creation date but cannot be confirmed as this one.
    enum class Kind { same, doubt, none };
    Kind kind = Kind::none;
    std::filesystem::path folder;  // empty for none

    bool operator==(const Counterpart&) const = default;
};

// What switching sync on did with one local recording.
enum class MoveOutcome { moved, alreadyThere, keptLocal };

// Lengths within this many seconds (inclusive) belong to the same recording.
inline constexpr double sameRecordingTolerance = 1.0;

// What tells apart two recordings of one date and length: the size of the audio file and a
// digest of its first, middle and last 64 KiB. Absent without readable audio.
struct AudioFingerprint {
    uintmax_t size = 0;
    std::string digest;

    bool operator==(const AudioFingerprint&) const = default;
};
std::optional<AudioFingerprint> audioFingerprint(const std::filesystem::path& folder);

// The folder's counterpart in the other location's index: a candidate of the same creation date
// whose length differs by at most a second and whose audio has the same fingerprint is the same
// recording; a folder whose own length is unknown is never the same as anything, and one whose
// audio cannot be read is at most a doubt.
Counterpart counterpart(const std::filesystem::path& folder, const CreatedDateIndex& other,
                        const DownloadStatusProvider& provider = localDownloadStatus());

// Whether every file of the local folder is in its copy, under the copy's name where it carries
// the folder's name, with the same size. Leftovers of the file manager, cover pictures and
// unfinished conversions never count; a subfolder, a missing file or a copy without audio does.
bool isContainedInCopy(const std::filesystem::path& local, const std::filesystem::path& copy);

// A file that a sync client left in a recording folder of `folder`'s name: files it is still
// fetching, its copies of a conflict, its markers and bookkeeping. The recording's own files never
// count, whatever the recording is called.
bool isSyncProgramLeftover(std::string_view name, std::string_view folder);

// Copies a recording folder out of the sync folder into `destination` under a free name (its
// files take that name) and returns the new folder. A sync client's leftovers stay behind. Each file is first awaited from the sync
// client. The copy is built under a hidden name and appears complete or not at all. Throws
// RecorderError for a folder without audio, DownloadError, CancellationError or the copy's error.
std::filesystem::path copyRecordingFromSyncFolder(const std::filesystem::path& folder,
                                                  const std::filesystem::path& destination,
                                                  std::stop_token stop = {},
                                                  const DownloadStatusProvider& provider = localDownloadStatus(),
                                                  const WaitClock& clock = realWaitClock());

}  // namespace tovik
