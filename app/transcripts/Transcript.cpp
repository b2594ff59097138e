/*
 * Reads transcript JSON into structs and writes it back together with a Markdown companion.
 * Reading is strict about the outer shape and lenient inside: a member of the wrong type is mostly
 * treated as missing. Members this code does not know are kept in the extra fields at the level
 * where they stood and written back beneath its own, so a rewrite does not lose them. Markers and
 * location travel in the top-level extra as well. The Markdown is written before the JSON in each
 * path that writes both.
 */
#include "app/transcripts/Transcript.h"

#include "app/files/FileCoordination.h"
#include "app/files/JsonFiles.h"
#include "app/files/PathLocks.h"
#include "app/files/RecordingSidecar.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/TranscriberError.h"
#include "app/transcripts/TranscriptDocuments.h"
#include "speech/recognition/SayoResult.h"
#include "speech/runtime/platform/FileOps.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::json;

namespace tovik {
namespace {

// A twelve-hour recording makes a transcript of a few tens of megabytes; far larger is not ours.
constexpr std::size_t transcriptFileLimit = 512 * 1024 * 1024;

bool isKnownKey(const std::string& key) {
    return std::find(knownTranscriptKeys.begin(), knownTranscriptKeys.end(), key) != knownTranscriptKeys.end();
}

// The pointer refers into the given object, so it is valid only while that object lives unchanged.
// A missing member gives null, and so does a value that is not an object.
const json* member(const json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A member of another type counts as missing, so a number under "title" gives the fallback instead
// of an exception.
std::string stringOr(const json& object, const char* key, std::string fallback) {
    const json* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

// Adding zero turns a negative zero ("-0", "-0e5") into zero: written back it would say "-0",
// which reads as the whole number 0, so a second rewrite would change the file again.
double numberOr(const json& object, const char* key, double fallback) {
    const json* value = member(object, key);
    return value && value->is_number() ? value->get<double>() + 0.0 : fallback;
}

// The stored 1-based number as a 0-based one; absent unless it and its successor fit an int,
// so that no value from outside can overflow here or when it is written back.
std::optional<int> speakerNumberFromFile(const json& value) {
    // Tested first because the library's integer test is also true for unsigned numbers, and a
    // large one would turn negative when read as signed. A stored 2 becomes 1, and 2147483648 is
    // refused.
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
        return static_cast<int>(n) - 1;
    }
    if (value.is_number_integer()) {
        const int64_t n = value.get<int64_t>();
        // The lowest int is refused too, since subtracting one from it would no longer fit.
        if (n <= static_cast<int64_t>(std::numeric_limits<int>::min()) ||
            n > static_cast<int64_t>(std::numeric_limits<int>::max())) {
            return std::nullopt;
        }
        return static_cast<int>(n - 1);
    }
    return std::nullopt;
}

// The members of `object` other than `known`; an empty value (no allocation) when there are none.
template <size_t count>
JsonValue unknownMembers(const json& object, const std::array<const char*, count>& known) {
    JsonValue unknown;
    for (const auto& [key, value] : object.items()) {
        // The value becomes an object only when the first unknown member is stored, which is why
        // its users test is_object() before they build on it.
        if (std::find(known.begin(), known.end(), key) == known.end()) (*unknown)[key] = value;
    }
    return unknown;
}

// The members of a segment and of a word that the writer writes (or derives) itself.
constexpr std::array<const char*, 7> segmentKeys = {"speaker", "start", "end", "text", "words", "channel", "speakerNumber"};
constexpr std::array<const char*, 3> wordKeys = {"text", "start", "end"};

// The object to write: the unknown members as read, under the writer's own.
json objectOver(const JsonValue& unknown) {
    return unknown->is_object() ? *unknown : json::object();
}

// Missing or mistyped members become an empty text and zero times, so a damaged word does not make
// the file unreadable.
TimedWord timedWordFromDictionary(const json& object) {
    return TimedWord{stringOr(object, "text", ""), numberOr(object, "start", 0), numberOr(object, "end", 0),
                     unknownMembers(object, wordKeys)};
}

// The stored "start", "end" and "text" are not read, as the segment derives them from its words. A
// segment without usable words therefore has an empty text and zero times.
Segment segmentFromDictionary(const json& object) {
    Segment segment;
    segment.extra = unknownMembers(object, segmentKeys);
    segment.speaker = stringOr(object, "speaker", "?");
    if (const json* words = member(object, "words"); words && words->is_array()) {
        // The words are taken all or not at all: one element that is not an object leaves the
        // segment without words, rather than with a sentence that misses some.
        const bool allObjects = std::all_of(words->begin(), words->end(), [](const json& w) { return w.is_object(); });
        if (allObjects) {
            for (const auto& word : *words) segment.words.push_back(timedWordFromDictionary(word));
        }
    }
    if (const json* channel = member(object, "channel"); channel && channel->is_string()) {
        // "L" is channel 0 and any other string is channel 1; null or a missing member leaves the
        // channel absent.
        segment.channel = channel->get_ref<const std::string&>() == "L" ? 0 : 1;
    }
    if (const json* number = member(object, "speakerNumber")) segment.speakerNumber = speakerNumberFromFile(*number);
    return segment;
}

// What is left here becomes the top-level extra, the base on which transcriptJSON later puts its
// own members.
json dropKnownKeys(const json& object) {
    json extra = json::object();
    for (const auto& [key, value] : object.items()) {
        if (!isKnownKey(key)) extra[key] = value;
    }
    return extra;
}

// The bytes must go to the path that the coordination passes in, not to the one asked for, since
// the two may differ. The atomic write keeps a reader from seeing half a file.
void writeWhole(const fs::path& file, const std::string& bytes) {
    coordinateWriting(file, [&](const fs::path& target) { writeFileAtomically(target, bytes); });
}

std::string markdownDocument(const Transcript& transcript) {
    return transcriptMarkdown(transcript, preferredLocale()) + transcriptMarkdownBody(transcript);
}

}  // namespace

double Segment::start() const {
    return words.empty() ? 0 : words.front().start;
}

double Segment::end() const {
    if (words.empty()) return 0;
    double largest = words.front().end;
    for (const auto& word : words) largest = std::max(largest, word.end);
    return largest;
}

// Joins the words with single spaces, so the text always agrees with the word list.
std::string Segment::text() const {
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += words[i].text;
    }
    return joined;
}

std::string formatRecordedDate(std::chrono::sys_seconds date) {
    return formatSidecarDate(date);
}

std::optional<std::chrono::sys_seconds> parseRecordedDate(std::string_view text) {
    // "2024-05-01T08:30:00.250Z": the fraction is dropped; the rest must be the plain form.
    if (text.size() > 20 && text[19] == '.') {
        // In the example, end moves from 20 to 23, and the first 19 characters joined with the
        // remaining "Z" give "2024-05-01T08:30:00Z".
        size_t end = 20;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // A point without digits after it is not a fraction, so the date is refused.
        if (end == 20) return std::nullopt;
        std::string whole(text.substr(0, 19));
        whole += text.substr(end);
        return parseSidecarDate(whole);
    }
    return parseSidecarDate(text);
}

// Throws TranscriberError when the top level is not an object with an array of segment objects.
// Everything else is optional and falls back to an empty, zero or absent value. What the parser
// itself throws for malformed JSON is not caught here.
Transcript transcriptFromJSONText(const std::string& text, const std::string& fileName) {
    const json top = parseJsonNestingLimited(text);
    const json* segments = top.is_object() ? member(top, "segments") : nullptr;
    // An empty segments array is valid, as a recording without speech has no segments. The order
    // of the tests matters: segments is null for a missing member and may only be followed after
    // that check.
    const bool valid = top.is_object() && !top.empty() && segments && segments->is_array() &&
                       std::all_of(segments->begin(), segments->end(), [](const json& s) { return s.is_object(); });
    if (!valid) throw TranscriberError(localizedText("transcript.unreadable", "%@ is geen transcript van Tovik.", {fileName}));

    Transcript transcript;
    for (const auto& segment : *segments) transcript.segments.push_back(segmentFromDictionary(segment));
    transcript.title = stringOr(top, "title", "");
    transcript.duration = numberOr(top, "duration", 0);
    transcript.mode = stringOr(top, "mode", "");
    if (const json* models = member(top, "models"); models && models->is_object()) {
        // The whole models object is kept, so entries other than the two read below survive a
        // rewrite.
        transcript.models = *models;
        transcript.sayoVersion = stringOr(*models, "sayo", "");
        if (const json* hulo = member(*models, "hulo"); hulo && hulo->is_string()) {
            transcript.huloVersion = hulo->get<std::string>();
        }
    }
    if (const json* removed = member(top, "crosstalkRemoved"); removed && removed->is_number_integer()) {
        // An unsigned number above the int64 range would wrap to a negative count, so it is
        // ignored and the default stays.
        if (!removed->is_number_unsigned() || removed->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
            transcript.crosstalkRemoved = removed->get<int64_t>();
        }
    }
    if (const json* names = member(top, "speakerNames"); names && names->is_object()) {
        // One name that is not a string discards them all; the speakers then appear under their
        // labels.
        const bool allText = std::all_of(names->begin(), names->end(), [](const json& v) { return v.is_string(); });
        if (allText) {
            for (const auto& [label, name] : names->items()) transcript.speakerNames[label] = name.get<std::string>();
        }
    }
    if (const json* audio = member(top, "audio"); audio && audio->is_string()) transcript.audioFile = audio->get<std::string>();
    if (const json* recorded = member(top, "recorded"); recorded && recorded->is_string()) {
        transcript.recorded = parseRecordedDate(recorded->get_ref<const std::string&>());
    }
    transcript.extra = dropKnownKeys(top);
    return transcript;
}

// The path lock covers only the reading; parsing a large transcript happens after its release, so
// others need not wait for it. An error names the file without its folder.
Transcript readTranscript(const fs::path& jsonFile) {
    std::string bytes;
    {
        PathLock lock(jsonFile);
        bytes = readSmallFile(jsonFile, transcriptFileLimit);
    }
    return transcriptFromJSONText(bytes, jsonFile.filename().string());
}

// Starts from the unknown members and then sets the known ones, so the struct's own values win
// over anything of the same name.
json segmentDictionary(const Segment& segment) {
    json words = json::array();
    for (const auto& word : segment.words) {
        json entry = objectOver(word.extra);
        entry["text"] = word.text;
        entry["start"] = word.start;
        entry["end"] = word.end;
        words.push_back(std::move(entry));
    }
    json object = objectOver(segment.extra);
    object["speaker"] = segment.speaker;
    // Start, end and text are computed from the words at each write, so they cannot disagree with
    // the word list.
    object["start"] = segment.start();
    object["end"] = segment.end();
    object["text"] = segment.text();
    object["words"] = std::move(words);
    // Absent values are written as null rather than left out, so each segment has the same
    // members.
    object["channel"] = segment.channel ? json(*segment.channel == 0 ? "L" : "R") : json(nullptr);
    // Widened to 64 bits before adding one, so the largest int cannot overflow. Speaker 0 in
    // memory is 1 in the file, the reverse of what the reader does.
    object["speakerNumber"] = segment.speakerNumber ? json(int64_t(*segment.speakerNumber) + 1) : json(nullptr);
    return object;
}

std::string transcriptJSON(const Transcript& transcript) {
    json segments = json::array();
    for (const auto& segment : transcript.segments) segments.push_back(segmentDictionary(segment));

    // Starts from the models as read, then replaces the entries this writer is responsible for.
    json models = transcript.models->is_object() ? *transcript.models : json::object();
    models["sayo"] = transcript.sayoVersion;
    models["hulo"] = transcript.huloVersion ? json(*transcript.huloVersion) : json(nullptr);
    // Names the SDK of the program that writes now, so rewriting an older transcript changes this
    // entry.
    models["sdk"] = std::string("corvent-core ") + speechSDKVersion;

    // The unknown top-level members, markers and location among them, form the base; the
    // assignments below overwrite any with the same key.
    json object = transcript.extra->is_object() ? *transcript.extra : json::object();
    object["title"] = transcript.title;
    object["duration"] = transcript.duration;
    object["mode"] = transcript.mode;
    object["models"] = std::move(models);
    object["crosstalkRemoved"] = transcript.crosstalkRemoved;
    object["segments"] = std::move(segments);
    object["speakerNames"] = transcript.speakerNames;
    object["audio"] = transcript.audioFile ? json(*transcript.audioFile) : json(nullptr);
    object["recorded"] = transcript.recorded ? json(formatRecordedDate(*transcript.recorded)) : json(nullptr);
    return serializeJson(object);
}

// Only the last extension goes: "call.v2.m4a" gives "call.v2.json", and the Markdown name made
// from that is "call.v2.md". Without a directory the file lands beside the audio.
fs::path transcriptJSONFile(const fs::path& audio, const std::optional<fs::path>& directory) {
    const fs::path folder = directory ? *directory : audio.parent_path();
    return folder / (audio.stem().string() + ".json");
}

// The JSON comes last, so when writing the Markdown throws, no JSON is left that lacks its
// companion. Returns the Markdown path, from which the queue derives the JSON one.
fs::path writeTranscriptFiles(const Transcript& transcript, const fs::path& audio, const std::optional<fs::path>& directory) {
    const fs::path jsonFile = transcriptJSONFile(audio, directory);
    fs::path markdownFile = jsonFile;
    markdownFile.replace_extension(".md");
    writeWhole(markdownFile, markdownDocument(transcript));
    writeWhole(jsonFile, transcriptJSON(transcript));
    return markdownFile;
}

// For a transcript that already exists: both paths follow from the JSON file, so the audio need
// not be known. A failure to write throws to the caller.
void rewriteTranscriptFiles(const Transcript& transcript, const fs::path& jsonFile) {
    fs::path markdownFile = jsonFile;
    markdownFile.replace_extension(".md");
    writeWhole(markdownFile, markdownDocument(transcript));
    writeWhole(jsonFile, transcriptJSON(transcript));
}

// Renames as far as it can: an unreadable transcript is left alone and a failed write is
// swallowed, so the caller never gets an error and must not take returning as proof of success.
void retitleTranscriptFiles(const fs::path& jsonFile, const std::string& oldName, const std::string& newName) {
    Transcript transcript;
    try {
        transcript = readTranscript(jsonFile);
    } catch (const std::exception&) {
        return;
    }
    // Replaces just the leading part and keeps what follows: from "Opname 3" to "Overleg", "Opname
    // 3.m4a" becomes "Overleg.m4a". An audio name that starts differently is kept.
    if (transcript.audioFile && transcript.audioFile->starts_with(oldName)) {
        *transcript.audioFile = newName + transcript.audioFile->substr(oldName.size());
    }
    transcript.title = newName;
    try {
        fs::path markdown = jsonFile;
        markdown.replace_extension(".md");
        // Only the heading line is replaced, so edits made by hand further down in the Markdown
        // survive. A file that does not start with a heading is not touched, though the JSON is
        // still rewritten.
        if (auto text = readTextCoordinated(markdown); text && text->starts_with("# ")) {
            const size_t end = text->find('\n');
            // The rest begins with the line break itself, so none has to be added; a document of
            // one line has no rest.
            const std::string rest = end == std::string::npos ? std::string() : text->substr(end);
            writeWhole(markdown, "# " + newName + rest);
        }
        writeWhole(jsonFile, transcriptJSON(transcript));
    } catch (const std::exception&) {
    }
}

// Parses without exceptions: malformed text gives a discarded value, which is not an object and so
// ends as nullopt. The transcript's segments are not checked, so a duration alone is enough.
std::optional<double> storedTranscriptDuration(std::string_view text) {
    const json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    auto stored = parsed.find("duration");
    if (stored == parsed.end() || !stored->is_number()) return std::nullopt;
    return stored->get<double>();
}

// Reads the markers back from the unknown members. Elements that are not numbers are skipped one
// by one, but a single note that is not text discards all notes.
Markers Transcript::markers() const {
    std::vector<double> times;
    std::map<std::string, std::string> notes;
    if (extra->is_object()) {
        if (const json* stored = member(*extra, "markers"); stored && stored->is_array()) {
            for (const auto& element : *stored) {
                if (element.is_number()) times.push_back(element.get<double>());
            }
        }
        if (const json* stored = member(*extra, "markerNotes"); stored && stored->is_object()) {
            const bool allText = std::all_of(stored->begin(), stored->end(), [](const json& v) { return v.is_string(); });
            if (allText) {
                for (const auto& [key, note] : stored->items()) notes[key] = note.get<std::string>();
            }
        }
    }
    return Markers(times, notes);
}

void Transcript::setMarkers(const Markers& markers) {
    // The extra value may still be empty, and erasing a key from a value that is not an object
    // would throw.
    if (!extra->is_object()) *extra = json::object();
    // Without markers the member is removed instead of written as an empty array; the notes below
    // follow the same rule.
    if (markers.times.empty()) {
        extra->erase("markers");
    } else {
        json times = json::array();
        // The grid value itself (12.3), not the nearest binary sum of tenths.
        for (double t : markers.times) times.push_back(decimalFromText(Markers::key(t)));
        (*extra)["markers"] = std::move(times);
    }
    if (markers.notes.empty()) extra->erase("markerNotes");
    else (*extra)["markerNotes"] = markers.notes;
}

// Works on a copy, so the transcript itself keeps its stored markers. The folder's metadata file
// wins when it exists, even if it holds no markers; when it is missing or cannot be checked, the
// stored ones stay.
Transcript Transcript::withMarkers(const fs::path& jsonFile) const {
    Transcript copy = *this;
    const fs::path folder = jsonFile.parent_path();
    std::error_code ec;
    if (fs::exists(folder / Markers::metaFileName, ec)) copy.setMarkers(Markers::load(folder));
    return copy;
}

// The recording date is replaced in any case, but markers and location only when the sidecar has
// them, so values already present are not wiped by an empty sidecar.
void Transcript::applySidecar(const RecordingMeta& meta) {
    if (!extra->is_object()) *extra = json::object();
    recorded = meta.created;
    if (!meta.markers.empty()) (*extra)["markers"] = meta.markers;
    if (meta.location) (*extra)["location"] = meta.location->dictionary();
}

// Gives each label once, in order of first appearance: segments by B, A and B give B, A. The set
// only remembers what was seen, as its own order would be alphabetical.
std::vector<std::string> Transcript::speakerLabels() const {
    std::vector<std::string> labels;
    std::set<std::string> seen;
    for (const auto& segment : segments) {
        if (seen.insert(segment.speaker).second) labels.push_back(segment.speaker);
    }
    return labels;
}

// Falls back to the label when there is no name or the name holds only spaces and tabs. Otherwise
// the ends are trimmed: " Anna " has its first letter at 1 and its last at 4, so 4 characters are
// taken.
std::string Transcript::displayName(const std::string& label) const {
    auto found = speakerNames.find(label);
    if (found == speakerNames.end()) return label;
    const std::string& name = found->second;
    const size_t first = name.find_first_not_of(" \t");
    if (first == std::string::npos) return label;
    const size_t last = name.find_last_not_of(" \t");
    return name.substr(first, last - first + 1);
}

// Follows the order of speakerLabels. An empty label is passed over, and a label whose stored name
// is empty still counts as unnamed.
std::vector<std::string> Transcript::unnamedSpeakers() const {
    std::vector<std::string> unnamed;
    for (const auto& label : speakerLabels()) {
        if (label.empty()) continue;
        auto found = speakerNames.find(label);
        if (found == speakerNames.end() || found->second.empty()) unnamed.push_back(label);
    }
    return unnamed;
}

}  // namespace tovik
