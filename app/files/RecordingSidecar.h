// The hidden ".tovik.json" of a recording folder: its keys, its value type, its codec, and the
// writers that change it while keeping every key they do not know. This module is the only one
// that spells a key of the sidecar: others read and write them through the functions here.
#pragma once

#include "app/files/DownloadWait.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

inline constexpr const char* sidecarFileName = ".tovik.json";

// Whether the folder is one of the program's own recordings: its sidecar says that the program
// recorded or imported its audio ("ownAudio", written then). What the program does of its own
// accord changes audio only in such folders; any other folder is someone else's, left byte for
// byte, also when the person's edit (a colour, a note) gave it a sidecar, which says false.
// A sidecar from before the key counts when it carries what only the recorder or an import
// wrote ("recording", "droppedFrames", "imported" true), or when the folder holds the audio the
// recorder names after its folder.
bool isOwnRecordingFolder(const std::filesystem::path& folder);
// The same for the one audio file `audio` of the folder that background work would rewrite: a
// sidecar from before the key makes it the program's only when it bears the folder's name.
bool isOwnRecordingAudio(const std::filesystem::path& folder, const std::filesystem::path& audio);

// The keys of the sidecar's object; any other key belongs to someone else and is kept.
namespace SidecarKey {
inline constexpr const char* created = "created";
inline constexpr const char* markers = "markers";
inline constexpr const char* recording = "recording";
inline constexpr const char* location = "location";
inline constexpr const char* color = "color";
inline constexpr const char* coverKey = "coverKey";
inline constexpr const char* imported = "imported";
inline constexpr const char* duration = "duration";
inline constexpr const char* droppedFrames = "droppedFrames";
inline constexpr const char* ownAudio = "ownAudio";
inline constexpr const char* transcriptionDue = "transcriptionDue";
}  // namespace SidecarKey

// A sidecar that cannot be decoded as a RecordingMeta.
class SidecarError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RecordedLocation {
    double latitude = 0;
    double longitude = 0;
    double accuracy = 0;
    bool operator==(const RecordedLocation&) const = default;

    // The object stored under "location" (transcripts carry the same object).
    nlohmann::json dictionary() const;
};

struct RecordingMeta {
    std::chrono::sys_seconds created{};
    std::vector<double> markers;
    std::optional<bool> recording;
    std::optional<RecordedLocation> location;
    std::optional<std::string> color;
    std::optional<std::string> coverKey;
    std::optional<bool> imported;
    std::optional<double> duration;
    // Frames of silence written in place of audio the capture could not keep (a disk that
    // stalled for longer than the ring holds); absent when nothing was lost.
    std::optional<int64_t> droppedFrames;
    // True when the program recorded or imported the audio, false when an edit of the person's
    // made the sidecar; absent in sidecars from before (see isOwnRecordingFolder). A value of
    // another type reads as false.
    std::optional<bool> ownAudio;

    bool operator==(const RecordingMeta&) const = default;

    // Throws SidecarError: "created" is required, typed fields must have their type, and a
    // "duration" of any other type reads as absent.
    static RecordingMeta decode(std::string_view bytes);
    // Reads and decodes the folder's sidecar; throws std::system_error or SidecarError.
    static RecordingMeta read(const std::filesystem::path& folder);

    // The object that will be written: "created" and "markers" always, the rest when present.
    nlohmann::json jsonDictionary() const;
    // Writes the meta into the folder's sidecar, keeping keys that belong to others. A file
    // that cannot be read as a JSON object is replaced.
    void write(const std::filesystem::path& folder) const;
};

// ISO 8601 in UTC with whole seconds, "2025-03-14T09:26:53Z".
std::string formatSidecarDate(std::chrono::sys_seconds date);
// Accepts "Z" or a "+hh:mm" offset; no fractional seconds.
std::optional<std::chrono::sys_seconds> parseSidecarDate(std::string_view text);

// Changes one sidecar as a JSON object, under the sidecar's path lock. Returns whether it wrote.
// A file that is not local (with onlyIfLocal) or not a JSON object is left alone; a file that
// cannot be read or parsed throws, as does one whose rewrite would change other keys (SidecarError).
// A missing file is started from a new meta when `created` is
// given, else left missing. `change` edits the object and says whether it changed anything.
bool updateSidecarDictionary(const std::filesystem::path& file, bool onlyIfLocal,
                             std::optional<std::chrono::sys_seconds> created,
                             const std::function<bool(nlohmann::json&)>& change,
                             const DownloadStatusProvider& provider = localDownloadStatus());

// For the duration backfill: sets "duration" when the object has "created", no "duration" and is
// not still recording. Returns whether it changed the object.
bool insertDurationIfMissing(double seconds, nlohmann::json& dictionary);

// Copies every entry of `from` into `into`, replacing entries of the same key.
void mergeJSONDictionary(const nlohmann::json& from, nlohmann::json& into);

// The single-key writers: each changes its key alone, under the sidecar's path lock, through
// updateSidecarDictionary (a missing sidecar is started with `created` where one is given).

// Stores a tape colour's stored name, or removes the key for none (red). Returns whether it wrote.
bool writeSidecarColor(const std::filesystem::path& folder, const std::optional<std::string>& storedName,
                       std::optional<std::chrono::sys_seconds> created);
// Stores the cover picture's key, or removes it for none; only in a sidecar that is here
// (a synchronised one in its newest version). Returns whether it wrote.
bool writeSidecarCoverKey(const std::filesystem::path& folder, const std::optional<std::string>& key,
                          std::chrono::sys_seconds created);
// Whether the recording's automatic transcription is still to be made: set when a finished
// recording is queued for one, removed once its transcription has run, so that a transcription
// the program quit before is made at the next launch. Returns whether it wrote.
bool writeSidecarTranscriptionDue(const std::filesystem::path& folder, bool due);
// False when the sidecar cannot be read. Never fails.
bool sidecarTranscriptionDue(const std::filesystem::path& folder);
// The duration backfill: sets the duration (insertDurationIfMissing) in a sidecar that is here.
bool writeSidecarDurationIfMissing(const std::filesystem::path& folder, double seconds);

// The numbers of the folder's sidecar's marker times, as stored; none when the sidecar cannot be
// read as an object or holds no list of them. Never fails.
std::vector<double> readSidecarMarkers(const std::filesystem::path& folder);
// The sidecar object of `sidecarBytes` with `times` (a JSON array of numbers) as its markers and
// every other key as it stands. Throws SidecarError naming what stands in the way of the rewrite,
// or that the stored markers hold more than times (a rewrite would drop them).
nlohmann::json sidecarWithMarkers(std::string_view sidecarBytes, nlohmann::json times);

// A measured duration cut to tenths for the sidecar; absent when nothing above 0 remains.
std::optional<double> sidecarDuration(double seconds);

// Sidecar completion after a recording's audio is final: clears "recording" and, when the
// audio's duration is known, sets "duration" (or removes it for a duration too short to keep);
// a count of dropped frames above 0 is kept under "droppedFrames".
// A sidecar that cannot be read or decoded is left alone (returns false); write errors throw.
// The read and the write happen under one lock, so concurrent changes are not lost.
bool completeSidecar(const std::filesystem::path& folder, std::optional<double> audioDuration,
                     int64_t droppedFrames = 0);

}  // namespace tovik
