/*
 * Reads, edits and writes the JSON sidecar of a recording folder, and decides from it whether the
 * audio there belongs to the program. A whole RecordingMeta goes through jsonDictionary and
 * mergeSidecar, which replaces the keys in metaKeys and keeps the others. The single-key writers
 * instead hand a small edit to updateSidecarDictionary, which holds one PathLock from the read to
 * the write. Both ways end in writeFileAtomically. RecordingMeta::decode throws on a malformed
 * sidecar, while the plain queries answer false or with an empty list.
 */
#include "app/files/RecordingSidecar.h"

#include "app/files/FileCoordination.h"
#include "app/files/JsonFiles.h"
#include "app/files/LibraryUtilities.h"
#include "app/files/PathLocks.h"
#include "speech/runtime/platform/FileOps.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::json;

namespace tovik {
namespace {

// Each key that jsonDictionary can write has to be listed here, because mergeSidecar erases these
// before it merges. "transcriptionDue" is not part of RecordingMeta and stays out of the list, so
// that writing a meta keeps a pending transcription.
const char* const metaKeys[] = {SidecarKey::created, SidecarKey::markers,  SidecarKey::recording,
                                SidecarKey::location, SidecarKey::color,    SidecarKey::coverKey,
                                SidecarKey::imported, SidecarKey::duration, SidecarKey::droppedFrames,
                                SidecarKey::ownAudio};

// An explicit null counts the same as a missing key, so {"color": null} decodes as no colour.
bool isAbsent(const json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() || found->is_null();
}

// `isType` is a member predicate such as &json::is_boolean. Testing it before get() turns a wrong
// type into a SidecarError, which callers handle, rather than an exception of the JSON library.
template <typename T>
std::optional<T> optionalField(const json& object, const char* key, bool (json::*isType)() const noexcept) {
    if (isAbsent(object, key)) return std::nullopt;
    const json& value = object.at(key);
    if (!(value.*isType)()) throw SidecarError(std::string("\"") + key + "\" has the wrong type");
    return value.get<T>();
}

// Null fails the number test, so it is refused like a missing key. Integers pass and are widened:
// 52 becomes 52.0.
double requiredNumber(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        throw SidecarError(std::string("\"location\" needs the number \"") + key + "\"");
    }
    return found->get<double>();
}

// Reads `count` decimal digits from `at`, or gives -1 when one of them is not a digit; "09" gives
// 9. The caller has to make sure that the range lies inside the text, as no length is checked
// here.
int digits(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The existing object of a sidecar for a merge; anything unusable counts as empty.
json existingObject(const fs::path& file) {
    try {
        // With exceptions switched off, malformed text parses to a discarded value that is not an
        // object, so it ends in the empty object below just like an array would.
        auto parsed = json::parse(readSmallFile(file), nullptr, false);
        if (parsed.is_object()) return parsed;
    } catch (const std::system_error&) {
    }
    return json::object();
}

void mergeSidecar(const fs::path& file, const json& dictionary) {
    json object = existingObject(file);
    // Erasing first is what lets an absent optional remove its key. With the merge alone, an old
    // "recording": true would survive after completeSidecar has cleared the field.
    for (const char* key : metaKeys) object.erase(key);
    mergeJSONDictionary(dictionary, object);
    writeFileAtomically(file, serializeJson(object));
}

}  // namespace

std::string formatSidecarDate(std::chrono::sys_seconds date) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the time of day between 0 and 24 hours for dates
    // before 1970 as well: one second before the epoch falls on the previous day at 23:59:59.
    const auto day = floor<days>(date);
    const year_month_day ymd(day);
    const hh_mm_ss<seconds> time(date - day);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::optional<std::chrono::sys_seconds> parseSidecarDate(std::string_view text) {
    using namespace std::chrono;
    // Twenty characters fit the form ending in "Z", twenty-five the one with an offset such as
    // "+02:00". This check also makes every fixed index below valid, so it has to come first.
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    // A -1 from digits() fails these lower bounds too. The upper bounds of month and day are left
    // to ymd.ok(), which knows the length of each month and refuses 30 February.
    if (y < 0 || mo < 1 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
    const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!ymd.ok()) return std::nullopt;
    seconds offset{0};
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        const char sign = text[19];
        const int oh = digits(text, 20, 2), om = digits(text, 23, 2);
        if ((sign != '+' && sign != '-') || text[22] != ':' || oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
        offset = hours(oh) + minutes(om);
        if (sign == '-') offset = -offset;
    }
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 09:26:53+02:00
    // becomes 07:26:53 UTC, and 09:26:53-05:00 becomes 14:26:53 UTC.
    return sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) - offset;
}

json RecordedLocation::dictionary() const {
    return json{{"latitude", latitude}, {"longitude", longitude}, {"accuracy", accuracy}};
}

RecordingMeta RecordingMeta::decode(std::string_view bytes) {
    // A syntax error does not throw here; it yields a value that is not an object and so is
    // reported as a SidecarError by the next check.
    json object = json::parse(bytes, nullptr, false);
    if (!object.is_object()) throw SidecarError("the sidecar is not a JSON object");
    RecordingMeta meta;

    auto created = object.find(SidecarKey::created);
    if (created == object.end() || !created->is_string()) throw SidecarError("the sidecar has no \"created\" date");
    auto date = parseSidecarDate(created->get_ref<const std::string&>());
    if (!date) throw SidecarError("the sidecar's \"created\" is not an ISO 8601 date");
    meta.created = *date;

    if (!isAbsent(object, SidecarKey::markers)) {
        const json& markers = object.at(SidecarKey::markers);
        if (!markers.is_array()) throw SidecarError("\"markers\" is not an array");
        for (const auto& element : markers) {
            if (!element.is_number()) throw SidecarError("\"markers\" holds a value that is not a number");
            meta.markers.push_back(element.get<double>());
        }
    }
    meta.recording = optionalField<bool>(object, SidecarKey::recording, &json::is_boolean);
    if (!isAbsent(object, SidecarKey::location)) {
        const json& location = object.at(SidecarKey::location);
        if (!location.is_object()) throw SidecarError("\"location\" is not an object");
        meta.location = RecordedLocation{requiredNumber(location, "latitude"), requiredNumber(location, "longitude"),
                                         requiredNumber(location, "accuracy")};
    }
    meta.color = optionalField<std::string>(object, SidecarKey::color, &json::is_string);
    meta.coverKey = optionalField<std::string>(object, SidecarKey::coverKey, &json::is_string);
    meta.imported = optionalField<bool>(object, SidecarKey::imported, &json::is_boolean);
    // Duration and dropped frames are read leniently: another type leaves the field absent and the
    // rest of the sidecar usable. A count stored as 3.0 is not an integer to the JSON library and
    // is ignored as well.
    auto duration = object.find(SidecarKey::duration);
    if (duration != object.end() && duration->is_number()) meta.duration = duration->get<double>();
    auto dropped = object.find(SidecarKey::droppedFrames);
    if (dropped != object.end() && dropped->is_number_integer()) meta.droppedFrames = dropped->get<int64_t>();
    // Only a real true marks the audio as the program's. Any other value except null becomes
    // false, in agreement with sidecarOwnership.
    if (!isAbsent(object, SidecarKey::ownAudio)) {
        const json& own = object.at(SidecarKey::ownAudio);
        meta.ownAudio = own.is_boolean() && own.get<bool>();
    }
    return meta;
}

RecordingMeta RecordingMeta::read(const fs::path& folder) {
    return decode(readSmallFile(folder / sidecarFileName));
}

json RecordingMeta::jsonDictionary() const {
    json object = json::object();
    object[SidecarKey::created] = formatSidecarDate(created);
    object[SidecarKey::markers] = markers;
    if (recording) object[SidecarKey::recording] = *recording;
    if (location) object[SidecarKey::location] = location->dictionary();
    if (color) object[SidecarKey::color] = *color;
    if (coverKey) object[SidecarKey::coverKey] = *coverKey;
    if (imported) object[SidecarKey::imported] = *imported;
    if (duration) object[SidecarKey::duration] = *duration;
    if (droppedFrames) object[SidecarKey::droppedFrames] = *droppedFrames;
    if (ownAudio) object[SidecarKey::ownAudio] = *ownAudio;
    return object;
}

void RecordingMeta::write(const fs::path& folder) const {
    const json dictionary = jsonDictionary();
    // Fail before touching the file when the meta holds a number JSON cannot carry.
    serializeJson(dictionary);
    // The file is read again inside the coordinated block, so keys of others are taken from its
    // state at that moment and not from when this meta was read.
    coordinateWriting(folder / sidecarFileName, [&](const fs::path& file) { mergeSidecar(file, dictionary); });
}

bool updateSidecarDictionary(const fs::path& file, bool onlyIfLocal, std::optional<std::chrono::sys_seconds> created,
                             const std::function<bool(json&)>& change, const DownloadStatusProvider& provider) {
    // The lock is taken before the file is examined and held until return, so the download check,
    // the read, the edit and the write see no change from another holder of this lock in between.
    PathLock lock(file);
    if (onlyIfLocal && !isFileDownloaded(file, provider)) return false;
    json object;
    std::error_code ec;
    // The link itself is examined, so a dangling symbolic link counts as existing. A status that
    // fails for another reason, such as missing permission, is not `not_found` either; both go on
    // to the read instead of being overwritten with a new sidecar.
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
        const std::string bytes = readSmallFile(file);
        // This first parse throws on malformed text and tells a valid value that is not an object
        // apart, which only returns false. The stricter parse for the rewrite follows once an
        // object is certain.
        object = json::parse(bytes);
        if (!object.is_object()) return false;
        // What the rewrite would change of other keys (numbers beyond 64 bits, a key given
        // twice) refuses the change instead.
        try {
            object = parseObjectForRewrite(bytes);
        } catch (const std::invalid_argument& error) {
            throw SidecarError(std::string("the sidecar cannot be rewritten: ") + error.what());
        }
    } else {
        if (!created) return false;
        // A sidecar begun by an edit (a colour, a note) says that the audio beside it is not
        // the program's: the folder may be the person's own, a song in a music folder.
        RecordingMeta fresh;
        fresh.created = *created;
        fresh.ownAudio = false;
        object = fresh.jsonDictionary();
    }
    // When the edit reports no change nothing is written, and a sidecar just begun in memory is
    // dropped with it.
    if (!change(object)) return false;
    writeFileAtomically(file, serializeJson(object));
    return true;
}

bool writeSidecarColor(const fs::path& folder, const std::optional<std::string>& storedName,
                       std::optional<std::chrono::sys_seconds> created) {
    // The edit reports a change in both cases, so removing a colour that was not there still
    // writes the file.
    return updateSidecarDictionary(folder / sidecarFileName, false, created, [&storedName](json& sidecar) {
        if (storedName) sidecar[SidecarKey::color] = *storedName;
        else sidecar.erase(SidecarKey::color);
        return true;
    });
}

bool writeSidecarTranscriptionDue(const fs::path& folder, bool due) {
    // No creation date is passed, so a missing sidecar stays missing. Clearing a flag that is not
    // set erases nothing and therefore skips the write.
    return updateSidecarDictionary(folder / sidecarFileName, false, std::nullopt, [due](json& sidecar) {
        if (!due) return sidecar.erase(SidecarKey::transcriptionDue) > 0;
        sidecar[SidecarKey::transcriptionDue] = true;
        return true;
    });
}

bool sidecarTranscriptionDue(const fs::path& folder) {
    try {
        const json sidecar = parseJsonNestingLimited(readSmallFile(folder / sidecarFileName));
        // Looking up a key in a JSON value that is not an object gives end(), so the lookup may
        // come before the is_object() test.
        const auto due = sidecar.find(SidecarKey::transcriptionDue);
        return sidecar.is_object() && due != sidecar.end() && due->is_boolean() && due->get<bool>();
    } catch (const std::exception&) {
        return false;
    }
}

bool writeSidecarCoverKey(const fs::path& folder, const std::optional<std::string>& key,
                          std::chrono::sys_seconds created) {
    // A sidecar that is not downloaded is skipped. Removing a key that is absent reports no
    // change, so it never creates a sidecar just to hold no cover.
    return updateSidecarDictionary(folder / sidecarFileName, true, created, [&key](json& sidecar) {
        if (!key) return sidecar.erase(SidecarKey::coverKey) > 0;
        sidecar[SidecarKey::coverKey] = *key;
        return true;
    });
}

bool writeSidecarDurationIfMissing(const fs::path& folder, double seconds) {
    return updateSidecarDictionary(folder / sidecarFileName, true, std::nullopt,
                                   [seconds](json& sidecar) { return insertDurationIfMissing(seconds, sidecar); });
}

namespace {

// `byName` leaves the decision open: the callers then compare the names of folder and audio.
enum class Ownership { ours, notOurs, byName };

// What the folder's sidecar says of its audio; `byName` for a sidecar from before "ownAudio"
// that carries nothing only the recorder or an import wrote.
Ownership sidecarOwnership(const fs::path& folder) {
    std::error_code error;
    // Anything but a regular file, including a missing sidecar or a symbolic link, means that the
    // audio is not the program's. Doubt of this kind has to end in notOurs, since the answer
    // permits changing audio.
    if (fs::symlink_status(folder / sidecarFileName, error).type() != fs::file_type::regular) return Ownership::notOurs;
    json sidecar;
    try {
        sidecar = parseJsonNestingLimited(readSmallFile(folder / sidecarFileName));
    } catch (const std::exception&) {
        return Ownership::notOurs;
    }
    if (!sidecar.is_object()) return Ownership::notOurs;
    // A present, non-null "ownAudio" settles the question alone; the older keys below are
    // consulted only without it.
    if (const auto own = sidecar.find(SidecarKey::ownAudio); own != sidecar.end() && !own->is_null())
        return own->is_boolean() && own->get<bool>() ? Ownership::ours : Ownership::notOurs;
    const auto imported = sidecar.find(SidecarKey::imported);
    // "imported" has to be true, whereas "recording" and "droppedFrames" count by their mere
    // presence: {"recording": false} gives ours, {"imported": false} gives byName.
    if ((imported != sidecar.end() && imported->is_boolean() && imported->get<bool>()) ||
        !isAbsent(sidecar, SidecarKey::recording) || !isAbsent(sidecar, SidecarKey::droppedFrames))
        return Ownership::ours;
    return Ownership::byName;
}

// The recorder names its capture after its folder, and its conversion the same; a rename of
// the recording renames them along.
bool isRecorderNamed(const fs::path& folder, const fs::path& audio) {
    // The audio has to lie directly in the folder and carry its name: "Take 1/Take 1.m4a" passes,
    // "Take 1/Song.m4a" does not.
    if (audio.parent_path() != folder || audio.stem() != folder.filename()) return false;
    const std::string extension = audio.extension().string();
    if (extension != ".m4a" && extension != ".caf") return false;
    std::error_code error;
    return fs::symlink_status(audio, error).type() == fs::file_type::regular;
}

}  // namespace

bool isOwnRecordingFolder(const fs::path& folder) {
    switch (sidecarOwnership(folder)) {
    case Ownership::ours: return true;
    case Ownership::notOurs: return false;
    case Ownership::byName: break;
    }
    // The extension is appended to the name as text, so that a folder called "Take 1.5" leads to
    // "Take 1.5.m4a" and keeps its ".5".
    const std::string name = folder.filename().string();
    return isRecorderNamed(folder, folder / (name + ".m4a")) || isRecorderNamed(folder, folder / (name + ".caf"));
}

bool isOwnRecordingAudio(const fs::path& folder, const fs::path& audio) {
    switch (sidecarOwnership(folder)) {
    case Ownership::ours: return true;
    case Ownership::notOurs: return false;
    case Ownership::byName: break;
    }
    // The name is compared only for an undecided sidecar; otherwise the verdict on the folder
    // holds for whichever audio is passed.
    return isRecorderNamed(folder, audio);
}

std::vector<double> readSidecarMarkers(const fs::path& folder) {
    std::vector<double> times;
    const json sidecar = existingObject(folder / sidecarFileName);
    auto found = sidecar.find(SidecarKey::markers);
    if (found != sidecar.end() && found->is_array()) {
        for (const auto& element : *found) {
            // Entries that are not numbers are skipped here, where RecordingMeta::decode would
            // refuse the whole sidecar.
            if (element.is_number()) times.push_back(element.get<double>());
        }
    }
    return times;
}

json sidecarWithMarkers(std::string_view sidecarBytes, json times) {
    json object;
    try {
        object = parseObjectForRewrite(sidecarBytes);
    } catch (const std::exception& error) {
        throw SidecarError(error.what());
    }
    // Entries that are not times would be dropped by the rewrite; they are not ours to drop.
    auto existing = object.find(SidecarKey::markers);
    // A stored null is not an array and is refused too, although decode reads it as no markers.
    if (existing != object.end() &&
        (!existing->is_array() || !std::all_of(existing->begin(), existing->end(), [](const auto& v) { return v.is_number(); }))) {
        throw SidecarError("\"markers\" holds more than times");
    }
    object[SidecarKey::markers] = std::move(times);
    return object;
}

bool insertDurationIfMissing(double seconds, json& dictionary) {
    if (!dictionary.is_object() || !std::isfinite(seconds)) return false;
    // Presence alone counts for "duration": even a null there keeps the measured value out.
    if (!dictionary.contains(SidecarKey::created) || dictionary.contains(SidecarKey::duration)) return false;
    auto recording = dictionary.find(SidecarKey::recording);
    if (recording != dictionary.end() && recording->is_boolean() && recording->get<bool>()) return false;
    dictionary[SidecarKey::duration] = seconds;
    return true;
}

// The copy is shallow: a nested object such as "location" is replaced whole, not merged field by
// field.
void mergeJSONDictionary(const json& from, json& into) {
    for (const auto& [key, value] : from.items()) into[key] = value;
}

std::optional<double> sidecarDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    // Tenths are cut, not rounded: 12.37 gives 123 tenths and so 12.3.
    double tenths = std::floor(seconds * 10.0);
    // A product that reached the next integer in binary would round up past the real value.
    if (std::round(tenths / 10.0) != std::round(seconds)) tenths -= 1;
    // A length below a tenth ends here: 0.05 gives 0 tenths and is reported as absent.
    if (tenths <= 0) return std::nullopt;
    return tenths / 10.0;
}

bool completeSidecar(const fs::path& folder, std::optional<double> audioDuration, int64_t droppedFrames) {
    bool written = false;
    coordinateWriting(folder / sidecarFileName, [&](const fs::path&) {
        RecordingMeta meta;
        try {
            // Only the read is guarded. An error from the write further down passes through to the
            // caller.
            meta = RecordingMeta::read(folder);
        } catch (const std::system_error&) {
            return;
        } catch (const SidecarError&) {
            return;
        }
        meta.recording.reset();
        // An unknown length keeps the stored duration, while a known one that is too short yields
        // an absent value and so removes the key on writing.
        if (audioDuration) meta.duration = sidecarDuration(*audioDuration);
        if (droppedFrames > 0) meta.droppedFrames = droppedFrames;
        // write() coordinates the same file again inside this block, so coordinateWriting has to
        // allow nesting on one thread.
        meta.write(folder);
        written = true;
    });
    return written;
}

}  // namespace tovik
