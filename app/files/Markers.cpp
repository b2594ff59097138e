/*
 * Keeps a recording's marker times and their notes consistent in memory and stores them in two
 * files. Times are rounded to tenths, and the text of the rounded time is the key that ties a note
 * to its marker. Loading passes raw data through the normalising constructor, and the editing
 * methods keep the same spacing and key rules. Saving prepares both files first, then replaces the
 * sidecar and after it the notes, putting the old sidecar back if the notes fail.
 */
#include "app/files/Markers.h"

#include "app/files/FileCoordination.h"
#include "app/files/Graphemes.h"
#include "app/files/JsonFiles.h"
#include "app/files/RecordingSidecar.h"
#include "speech/runtime/platform/FileOps.h"

#include <nlohmann/json.hpp>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace tovik {
namespace {

// Times on the grid differ by whole tenths; the slack only absorbs the binary error of the
// subtraction, so "exactly one second apart" counts as one second.
constexpr double gridSlack = 1e-6;

bool closerThanSpacing(double a, double b) {
    // A gap of 0.9 s is too close, while 1.0 s is accepted.
    return std::fabs(a - b) < Markers::minimumSpacing - gridSlack;
}

bool isNewline(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The space separator category also takes in the no-break space and other wide or narrow Unicode
// spaces.
bool isTrimmed(UChar32 c) {
    return c == '\t' || isNewline(c) || u_charType(c) == U_SPACE_SEPARATOR;
}

std::vector<UChar32> codePoints(const std::string& text) {
    const std::string valid = repairUtf8(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(valid.data());
    const int64_t length = static_cast<int64_t>(valid.size());
    std::vector<UChar32> points;
    int64_t index = 0;
    while (index < length) {
        UChar32 c;
        // U8_NEXT moves the index forward itself and gives a negative value for a malformed
        // sequence, which becomes the replacement character.
        U8_NEXT(bytes, index, length, c);
        points.push_back(c < 0 ? 0xFFFD : c);
    }
    return points;
}

bool itemExists(const fs::path& path) {
    std::error_code ec;
    // The link itself is examined, so a dangling link counts as present. So does a path whose
    // status fails for another reason, which keeps an inaccessible file from being taken for a
    // missing one.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

// The message is built once, so message() can return a reference to it. The detail appears only
// for an unreadable sidecar.
MarkersError::MarkersError(Kind kind, const fs::path& folder, const std::string& detail) : kind_(kind) {
    switch (kind) {
    case Kind::unreadableSidecar:
        message_ = "The markers were not saved: the recording's " + std::string(Markers::metaFileName) +
                   " in " + folder.string() + " cannot be read" + (detail.empty() ? "" : " (" + detail + ")") + ".";
        break;
    case Kind::noSidecar:
        message_ = "The markers were not saved: " + folder.string() + " has no " +
                   std::string(Markers::metaFileName) + ".";
        break;
    }
}

double Markers::rounded(double time) {
    // Adding 0.0 turns a negative zero into zero, so 0 never gets the key "-0.0".
    return std::round(time * 10.0) / 10.0 + 0.0;
}

std::string Markers::key(double time) {
    char buffer[64];
    // Always one decimal, so 75 gives "75.0", and 12.34 and 12.3 share the key "12.3". A number
    // too long for the buffer gives an empty key.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded(time), std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return {};
    return std::string(buffer, result.ptr);
}

std::optional<std::string> Markers::cleanNote(const std::string& text) {
    std::vector<UChar32> points = codePoints(text);
    // Line breaks become spaces before the trim, so a note made only of them ends up empty and is
    // dropped.
    for (auto& c : points) {
        if (isNewline(c)) c = ' ';
    }
    size_t begin = 0;
    size_t end = points.size();
    while (begin < end && isTrimmed(points[begin])) ++begin;
    while (end > begin && isTrimmed(points[end - 1])) --end;
    if (begin == end) return std::nullopt;
    icu::UnicodeString trimmed;
    for (size_t i = begin; i < end; ++i) trimmed.append(points[i]);
    std::string cleaned;
    trimmed.toUTF8String(cleaned);
    // Cutting after the trim keeps leading blanks from using up the allowed length.
    return firstGraphemes(cleaned, noteLength);
}

Markers::Markers(const std::vector<double>& rawTimes, const std::map<std::string, std::string>& rawNotes) {
    std::vector<double> candidates;
    candidates.reserve(rawTimes.size());
    // Rounding comes before sorting and spacing, so the distances are measured between the values
    // that are kept.
    for (double t : rawTimes) candidates.push_back(rounded(t));
    std::stable_sort(candidates.begin(), candidates.end(), [](double a, double b) { return a < b; });
    for (double t : candidates) {
        if (std::isnan(t) || t < 0 || !std::isfinite(t)) continue;
        // The distance is taken to the last kept time, not to the last candidate: of 1.0, 1.5 and
        // 2.0, the 1.5 is dropped and 2.0 stays.
        if (!times.empty() && closerThanSpacing(t, times.back())) continue;
        times.push_back(t);
    }
    std::set<std::string> keptKeys;
    for (double t : times) keptKeys.insert(key(t));
    for (const auto& [rawKey, rawNote] : rawNotes) {
        // Keys are compared as text, so a note stored under "12.30" does not belong to the marker
        // "12.3".
        if (!keptKeys.count(rawKey)) continue;
        if (auto cleaned = cleanNote(rawNote)) notes[rawKey] = *cleaned;
    }
}

double Markers::add(double time, std::optional<double> duration) {
    // Negative and non-finite times are placed at the start of the recording.
    double t = std::isfinite(time) && time > 0 ? rounded(time) : 0.0;
    // With a duration of 60.04, a time of 61 becomes 60.0; the outer maximum keeps a negative
    // duration from giving a negative time.
    if (duration && std::isfinite(*duration)) t = std::max(0.0, std::min(rounded(*duration), t));
    if (!times.empty()) {
        double nearest = times.front();
        for (double existing : times) {
            if (std::fabs(existing - t) < std::fabs(nearest - t)) nearest = existing;
        }
        // If the nearest marker is far enough away, so are the others, and one comparison protects
        // the spacing.
        if (closerThanSpacing(nearest, t)) return nearest;
    }
    times.push_back(t);
    // Keeps the times ascending, as the constructor leaves them, so equality does not depend on
    // the order of adding.
    std::sort(times.begin(), times.end());
    return t;
}

void Markers::remove(double time) {
    auto found = marker(time);
    if (!found) return;
    const double match = *found;
    times.erase(std::remove(times.begin(), times.end(), match), times.end());
    // The note goes with its marker; left behind, it would reappear on a marker added later at the
    // same time.
    notes.erase(key(match));
}

// Does nothing when no marker stands at the time. An absent note, or one that is blank after
// cleaning, removes the stored one.
void Markers::setNote(const std::optional<std::string>& note, double time) {
    auto found = marker(time);
    if (!found) return;
    const std::string markerKey = key(*found);
    auto cleaned = note ? cleanNote(*note) : std::nullopt;
    if (cleaned) notes[markerKey] = *cleaned;
    else notes.erase(markerKey);
}

std::optional<std::string> Markers::note(double time) const {
    // Looks up the rounded time directly, without asking whether a marker is there.
    auto found = notes.find(key(time));
    if (found == notes.end()) return std::nullopt;
    return found->second;
}

std::optional<double> Markers::marker(double near) const {
    for (double t : times) {
        // The first match is enough: times a second apart cannot both lie within 0.05 s of one
        // point.
        if (std::fabs(t - near) < matchTolerance) return t;
    }
    return std::nullopt;
}

std::optional<std::pair<double, std::string>> Markers::noteNear(double playbackTime) const {
    if (notes.empty()) return std::nullopt;
    std::optional<std::pair<double, std::string>> best;
    for (double t : times) {
        // A marker at 10.0 s shows its note from 7.0 to 15.0 s of playback, both ends included.
        if (!(t - noteWindowAfter <= playbackTime && playbackTime <= t + noteWindowBefore)) continue;
        auto text = note(t);
        if (!text) continue;
        // The strict comparison lets the earlier marker win when two are equally near.
        if (!best || std::fabs(t - playbackTime) < std::fabs(best->first - playbackTime)) best.emplace(t, *text);
    }
    return best;
}

std::map<int, std::vector<double>> Markers::byTurn(const std::vector<double>& turnStarts) const {
    std::map<int, std::vector<double>> groups;
    if (times.empty() || turnStarts.empty()) return groups;
    for (double t : times) {
        // A marker before the first turn is put with turn 0.
        int index = 0;
        // Searches from the end for the last turn that has begun, which relies on ascending
        // starts. The test before the decrement lets the unsigned index stop at zero.
        for (size_t i = turnStarts.size(); i-- > 0;) {
            // With a turn starting at 5.0, a marker at 4.96 already belongs to it, since 4.96 +
            // 0.05 passes 5.0.
            if (turnStarts[i] <= t + turnTolerance) {
                index = static_cast<int>(i);
                break;
            }
        }
        groups[index].push_back(t);
    }
    return groups;
}

std::string Markers::exportLine(double time, const std::function<std::string(double)>& timeText) const {
    std::string line = "\xF0\x9F\x9A\xA9 " + timeText(time);
    if (auto text = note(time)) line += " " + *text;
    return line;
}

Markers Markers::load(const fs::path& folder) {
    const std::vector<double> rawTimes = readSidecarMarkers(folder);
    std::map<std::string, std::string> rawNotes;
    try {
        // A notes file that cannot be read leaves the notes empty, while malformed contents are
        // dealt with inside decodeNotes.
        rawNotes = decodeNotes(readSmallFile(folder / notesFileName));
    } catch (const std::system_error&) {
    }
    // The constructor also drops notes whose time is no longer in the sidecar.
    return Markers(rawTimes, rawNotes);
}

std::map<std::string, std::string> Markers::decodeNotes(std::string_view bytes) {
    std::map<std::string, std::string> notes;
    nlohmann::json file;
    try {
        file = parseJsonNestingLimited(bytes);
    } catch (const std::exception&) {
        return notes;
    }
    if (!file.is_object()) return notes;
    auto found = file.find("notes");
    if (found == file.end() || !found->is_object()) return notes;
    // One entry that is not text discards the whole set, so the conversion below cannot throw a
    // type error.
    if (!std::all_of(found->begin(), found->end(), [](const auto& v) { return v.is_string(); })) return notes;
    for (const auto& [noteKey, value] : found->items()) notes[noteKey] = value.template get<std::string>();
    return notes;
}

std::string Markers::encodeNotes(const std::map<std::string, std::string>& notes) {
    return serializeJson(nlohmann::json{{"notes", notes}}, Slashes::escaped);
}

namespace {

// The sidecar's object with `times` as its markers and every other key as it was.
nlohmann::json sidecarWithTimes(const std::string& sidecarBytes, const std::vector<double>& times,
                                const fs::path& folder) {
    nlohmann::json numbers = nlohmann::json::array();
    // Going through the key text stores the double nearest to the one-decimal number, so the
    // writer prints 12.3 without stray digits.
    for (double t : times) numbers.push_back(decimalFromText(Markers::key(t)));
    try {
        return sidecarWithMarkers(sidecarBytes, std::move(numbers));
    } catch (const SidecarError& error) {
        // Turned into the markers' own error, so that callers see which folder was affected.
        throw MarkersError(MarkersError::Kind::unreadableSidecar, folder, error.what());
    }
}

}  // namespace

void Markers::save(const fs::path& folder) const {
    // Both coordinations enclose the whole save, and the work uses the paths they pass in.
    coordinateWriting(folder / metaFileName, [&](const fs::path& sidecar) {
        coordinateWriting(folder / notesFileName, [&](const fs::path& notesFile) {
            // Both files are prepared before either changes, so that a failure leaves the pair
            // as it was instead of times without their notes.
            std::optional<std::string> oldSidecar;
            std::optional<StagedFile> newSidecar;
            if (!itemExists(sidecar)) {
                // Without a sidecar only a save with no times goes on, and it touches just the
                // notes file.
                if (!times.empty()) throw MarkersError(MarkersError::Kind::noSidecar, folder);
            } else {
                std::string bytes;
                try {
                    bytes = readSmallFile(sidecar);
                } catch (const std::system_error& error) {
                    throw MarkersError(MarkersError::Kind::unreadableSidecar, folder, error.code().message());
                }
                // Parsing, merging and serialising all happen here, so a failure in them comes
                // before any commit.
                newSidecar.emplace(sidecar, serializeJson(sidecarWithTimes(bytes, times, folder), Slashes::plain));
                // The old bytes are moved only after the merge has read them; they are what a
                // rollback writes back.
                oldSidecar = std::move(bytes);
            }
            std::optional<StagedFile> newNotes;
            if (!notes.empty()) {
                newNotes.emplace(notesFile, encodeNotes(notes));
            }
            if (newSidecar) newSidecar->commit();
            try {
                if (newNotes) {
                    newNotes->commit();
                } else if (itemExists(notesFile)) {
                    // With no notes left the file is removed, since an old one would bring its
                    // notes back on the next load.
                    fs::remove(notesFile);
                }
            } catch (...) {
                // The notes could not follow: the sidecar goes back to the times they belong to.
                if (oldSidecar) {
                    try {
                        // A failure to restore is swallowed so that the caller gets the error that
                        // caused the rollback.
                        writeFileAtomically(sidecar, *oldSidecar);
                    } catch (const std::system_error&) {
                    }
                }
                throw;
            }
            try {
                // Both files are already in place, so a failed sync does not turn the save into an
                // error.
                syncPath(folder);
            } catch (const std::system_error&) {
            }
        });
    });
}

}  // namespace tovik
