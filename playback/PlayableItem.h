// What playback plays and remembers: a recording's identity (its creation second and its length
// to the second, which survive renames and moves), the item the player holds, and the player's
// state, failures and pause reasons that other parts read or pass in.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovik {

struct RecordingID {
    int64_t created = 0;   // whole seconds since 1970, rounded down
    int64_t duration = 0;  // seconds, rounded half away from zero

    // From a creation time and a length in seconds.
    static RecordingID of(std::chrono::system_clock::time_point date, double seconds);
    template <typename Duration>
    static RecordingID of(std::chrono::sys_time<Duration> date, double seconds) {
        return of(std::chrono::time_point_cast<std::chrono::system_clock::duration>(date), seconds);
    }

    bool operator==(const RecordingID&) const = default;

    // "created-duration", the key of the recording's stored position.
    std::string description() const;
    // {"created":…,"duration":…}
    std::string json() const;
    // Both members must be integers; other members are ignored.
    static std::optional<RecordingID> fromJSON(const std::string& bytes);
};

struct PlayableItem {
    RecordingID id;
    std::string title;
    std::filesystem::path url;
    double duration = 0;
    std::optional<std::filesystem::path> artwork;

    bool operator==(const PlayableItem&) const = default;
};

struct PlayerFailure {
    enum class Kind { notDownloaded, unplayable };
    Kind kind = Kind::unplayable;
    std::string text;

    static PlayerFailure notDownloaded(std::string text) { return {Kind::notDownloaded, std::move(text)}; }
    static PlayerFailure unplayable(std::string text) { return {Kind::unplayable, std::move(text)}; }
    bool operator==(const PlayerFailure&) const = default;
};

struct PlayerState {
    enum class Kind { idle, loading, playing, paused, failed };
    Kind kind = Kind::idle;
    std::optional<PlayerFailure> failure;  // only with failed

    static PlayerState failed(PlayerFailure failure) { return {Kind::failed, std::move(failure)}; }
    bool operator==(const PlayerState&) const = default;
    bool operator==(Kind other) const { return kind == other && !failure; }
};

enum class PauseReason { user, recordingStarted, dictationStarted, interruption, routeChange };

}  // namespace tovik

template <>
struct std::hash<tovik::RecordingID> {
    size_t operator()(const tovik::RecordingID& id) const noexcept {
        return std::hash<int64_t>()(id.created) * 31 + std::hash<int64_t>()(id.duration);
    }
};
