// The markers of one recording: flagged moments on a 0.1 s grid with optional one-line notes,
// their rules (spacing, matching, grouping by transcript turn, export lines) and their files.
#pragma once

#include "app/files/RecordingSidecar.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik {

// A marker change that could not be stored.
class MarkersError : public MessageError {
public:
    enum class Kind {
        unreadableSidecar,  // the sidecar exists but is not a readable JSON object: it is left alone
        noSidecar,          // there is no sidecar to hold the marker times
    };
    MarkersError(Kind kind, const std::filesystem::path& folder, const std::string& detail = {});
    Kind kind() const { return kind_; }
    const std::string& message() const override { return message_; }

private:
    Kind kind_;
    std::string message_;
};

struct Markers {
    static constexpr const char* metaFileName = sidecarFileName;
    static constexpr const char* notesFileName = ".markers.json";

    static constexpr double grid = 0.1;
    static constexpr double minimumSpacing = 1.0;
    static constexpr double matchTolerance = 0.05;
    static constexpr int noteLength = 200;
    static constexpr double noteWindowBefore = 5.0;
    static constexpr double noteWindowAfter = 3.0;
    static constexpr double turnTolerance = 0.05;

    std::vector<double> times;
    std::map<std::string, std::string> notes;

    Markers() = default;
    // Normalises raw times and notes: grid, order, spacing, cleaned notes of kept times only.
    Markers(const std::vector<double>& rawTimes, const std::map<std::string, std::string>& rawNotes);

    bool operator==(const Markers&) const = default;

    static double rounded(double time);
    static std::string key(double time);
    static std::optional<std::string> cleanNote(const std::string& text);

    // Returns the time of the marker that now stands there (an existing one within 1.0 s wins).
    double add(double time, std::optional<double> duration = std::nullopt);
    void remove(double time);
    void setNote(const std::optional<std::string>& note, double time);
    std::optional<std::string> note(double time) const;
    std::optional<double> marker(double near) const;
    std::optional<std::pair<double, std::string>> noteNear(double playbackTime) const;
    std::map<int, std::vector<double>> byTurn(const std::vector<double>& turnStarts) const;
    std::string exportLine(double time, const std::function<std::string(double)>& timeText) const;

    // The notes file's raw notes: its "notes" object when every entry is a text; else none.
    static std::map<std::string, std::string> decodeNotes(std::string_view bytes);
    // The notes file's bytes for these notes.
    static std::string encodeNotes(const std::map<std::string, std::string>& notes);

    // Reads both files of the folder; never fails (what cannot be read counts as empty).
    static Markers load(const std::filesystem::path& folder);
    // Writes the times into the folder's sidecar and the notes into the notes file. A sidecar
    // that exists but cannot be read is left untouched and the save fails; so does a save of
    // marker times into a folder without a sidecar, which would otherwise drop them silently.
    void save(const std::filesystem::path& folder) const;
};

}  // namespace tovik
