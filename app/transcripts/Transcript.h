// The transcript as the system keeps it: segments of timed words with speaker and channel,
// the JSON transcript file in both directions, and writing a transcript beside its audio as
// Markdown and JSON. Members of the file that this version does not know survive a rewrite.
#pragma once

#include "app/files/JsonFiles.h"
#include "app/files/Markers.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

struct RecordingMeta;

struct TimedWord {
    std::string text;
    double start = 0;  // seconds from the start of the audio
    double end = 0;
    JsonValue extra{};  // the word's members that this version does not know, as read (an object)

    bool operator==(const TimedWord&) const = default;
};

struct Segment {
    std::string speaker;            // "Spreker 2", "Ik", "Andere kant"; empty without speakers
    std::optional<int> channel;     // 0 first audio channel, 1 second; absent for mono
    std::vector<TimedWord> words;   // in time order
    std::optional<int> speakerNumber;  // 0-based number from speaker labelling
    JsonValue extra{};  // the segment's members that this version does not know, as read (an object)

    bool operator==(const Segment&) const = default;

    // The first word's start (0 without words).
    double start() const;
    // The largest end among the words (0 without words).
    double end() const;
    // The words' texts joined by single spaces.
    std::string text() const;
};

// The nine top-level keys the transcript reads into its own fields; every other key is `extra`,
// and so are the members of a segment and of a word that the writer does not write itself.
inline constexpr std::array<const char*, 9> knownTranscriptKeys = {
    "title", "duration", "mode", "models", "crosstalkRemoved", "segments", "speakerNames", "audio", "recorded"};

struct Transcript {
    std::string title;
    double duration = 0;
    std::string mode;  // "tekst", "sprekers", "kanaalscheiding", "kanaalscheiding + sprekers"
    std::string sayoVersion;
    std::optional<std::string> huloVersion;  // absent when no speaker labelling ran
    std::vector<Segment> segments;
    int64_t crosstalkRemoved = 0;
    std::map<std::string, std::string> speakerNames;  // by speaker label
    std::optional<std::string> audioFile;             // file name only
    std::optional<std::chrono::sys_seconds> recorded;
    JsonValue extra;   // unknown top-level members, as read (an object)
    JsonValue models;  // the "models" object, as read

    bool operator==(const Transcript&) const = default;

    // Markers from the "markers" and "markerNotes" members of `extra`, normalised.
    Markers markers() const;
    // Stores markers in `extra`; a member without content is removed.
    void setMarkers(const Markers& markers);
    // A copy whose markers are read fresh from the recording folder of `jsonFile`, when that
    // folder has a recording sidecar; otherwise an unchanged copy.
    Transcript withMarkers(const std::filesystem::path& jsonFile) const;
    // Copies the recording date, the marker times (when there are any) and the place (when
    // known) of the recording's sidecar into a new transcript.
    void applySidecar(const RecordingMeta& meta);

    // The distinct labels in order of first appearance, the empty label included.
    std::vector<std::string> speakerLabels() const;
    // The trimmed name the user gave a label, or the label itself.
    std::string displayName(const std::string& label) const;
    // Non-empty labels without a name (a name of only spaces counts as a name here).
    std::vector<std::string> unnamedSpeakers() const;

    // The title at the top of documents: a date title as a readable date in `locale`.
    std::string displayTitle(const std::string& locale) const;
};

// Reads a JSON transcript file. Read errors and the parser's errors (also for nesting deeper
// than any transcript has) reach the caller as they are; a file that is not a transcript throws
// TranscriberError "transcript.unreadable".
Transcript readTranscript(const std::filesystem::path& jsonFile);

// A transcript read from JSON text already in memory; `fileName` names it in the error.
Transcript transcriptFromJSONText(const std::string& text, const std::string& fileName);

// One segment object of the file.
nlohmann::json segmentDictionary(const Segment& segment);
// The bytes of the JSON file: pretty-printed, keys sorted. Throws std::invalid_argument for a
// number JSON cannot hold and nlohmann's type error for text that is not UTF-8.
std::string transcriptJSON(const Transcript& transcript);

// The two files of an audio file: its base name with ".md" and ".json", in `directory` or,
// without one, beside the audio.
std::filesystem::path transcriptJSONFile(const std::filesystem::path& audio,
                                         const std::optional<std::filesystem::path>& directory = std::nullopt);

// Writes the Markdown file, then the JSON file, each atomically under its path lock; returns
// the Markdown file. A failure of the Markdown write leaves both files as they were; a failure
// of the JSON write comes after the Markdown file was replaced and leaves the old JSON file.
std::filesystem::path writeTranscriptFiles(const Transcript& transcript, const std::filesystem::path& audio,
                                           const std::optional<std::filesystem::path>& directory = std::nullopt);
// After a change to an existing transcript: the Markdown twin of `jsonFile`, then `jsonFile`.
void rewriteTranscriptFiles(const Transcript& transcript, const std::filesystem::path& jsonFile);

// After a recording's own files took the name `newName` from `oldName`: the transcript `jsonFile`
// is read, takes `newName` as its title and its audio name's new beginning, and is written again;
// the Markdown twin's heading (a folder name is never a date title) becomes the new name, and the
// rest of the twin stays as it is. A transcript that cannot be read or written is left alone.
void retitleTranscriptFiles(const std::filesystem::path& jsonFile, const std::string& oldName,
                            const std::string& newName);

// The "duration" of a transcript's JSON text when it is an object that holds a number there.
std::optional<double> storedTranscriptDuration(std::string_view text);

// "recorded" dates: ISO 8601 in UTC, whole seconds. Reading also takes a "+hh:mm" offset and
// fractional seconds (dropped), so a date written by another program is not lost.
std::string formatRecordedDate(std::chrono::sys_seconds date);
std::optional<std::chrono::sys_seconds> parseRecordedDate(std::string_view text);

}  // namespace tovik
