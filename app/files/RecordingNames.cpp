/*
 * Makes and checks the names that recordings have on disk, and lists the recording folders and
 * capture files of a library. A title is first made fit for the file system by
 * sanitizedFolderName; uniqueFolderName then tries numbered variants against isFolderNameTaken.
 * Both length limits cut through characterBoundary, so UTF-8 text isn't split inside a character.
 * Finding a free name doesn't claim it: it stays free only until something creates an item of that
 * name.
 */
#include "app/files/RecordingNames.h"

#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/strings/StringTable.h"
#include "app/threads/ParallelFor.h"
#include "speech/runtime/audio/AudioFileReader.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <dirent.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace tovik {

// Bytes of the form 10xxxxxx continue a character, so the cut moves back to a byte that starts
// one. "aé" has 3 bytes; a limit of 2 points into the "é" and gives 1.
size_t characterBoundary(const std::string& text, size_t bytes) {
    if (bytes >= text.size()) return text.size();
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return bytes;
}

std::string recordingFileName(const std::string& name, const std::string& rest) {
    if (name.size() + rest.size() <= fileNameByteLimit) return name + rest;
    const size_t dot = rest.rfind('.');
    // Without a dot the extension is empty and the whole of `rest` may be cut.
    const std::string extension = dot == std::string::npos ? std::string() : rest.substr(dot);
    // No room is left for even one byte between name and extension, so the overlong name is
    // returned as it is.
    if (name.size() + extension.size() >= fileNameByteLimit) return name + rest;
    std::string middle = rest.substr(0, rest.size() - extension.size());
    // With a name of 200 bytes and a `rest` of 77 that ends in ".md", 255 - 200 - 3 = 52 of the 74
    // middle bytes remain, or slightly fewer at a character boundary.
    middle.resize(characterBoundary(middle, fileNameByteLimit - name.size() - extension.size()));
    while (!middle.empty() && middle.back() == ' ') middle.pop_back();
    // Nothing left between the name and the extension would make it another of the recording's
    // files: the long name is kept, and writing it fails with the system's own error.
    if (middle.empty()) return name + rest;
    return name + middle + extension;
}

namespace {

std::string lowerCased(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }
std::string caseFolded(const std::string& text) {
    return QString::fromStdString(text).toCaseFolded().toStdString();
}

// Empty text is not a number. The unsigned parameter matters, as std::isdigit is undefined for
// negative values.
bool isAllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Trims Unicode white space and line breaks at both ends.
std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

const std::set<std::string>& reservedFolderNames() {
    static const std::set<std::string> names{"selftest", "inbox", "templates"};
    return names;
}

bool isReservedFolderName(const std::string& name) { return reservedFolderNames().contains(lowerCased(name)); }

std::string defaultRecordingTitle(Date date, const std::string& locale, const std::string& timeZone) {
    std::string day = formatDateSkeleton(date, "dMMM", locale, timeZone);
    // Some locales abbreviate months with a dot. The time is formatted separately, so "09.07"
    // keeps its own.
    day.erase(std::remove(day.begin(), day.end(), '.'), day.end());
    const std::string time = formatDatePattern(date, "HH.mm", locale, timeZone);
    return localizedText("recording.defaultTitle", "Opname %1$@ %2$@", {day, time});
}

std::string recordingTitleLocale() {
    const std::string language = preferredLanguageCode();
    const QLocale system = QLocale::system();
    // Without a usable region the language stands alone. An application in "nl" on an American
    // system gives "nl_US".
    if (system.territory() == QLocale::AnyTerritory || system.language() == QLocale::C) return language;
    return language + "_" + QLocale::territoryToCode(system.territory()).toStdString();
}

std::string sanitizedFolderName(const std::string& title) {
    // Control characters (and ill-formed bytes) become spaces, so they never reach a file name.
    std::string name;
    const auto* bytes = reinterpret_cast<const uint8_t*>(title.data());
    // U8_NEXT works with 32-bit indexes, hence the cap.
    const int32_t length = static_cast<int32_t>(std::min<size_t>(title.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        // Moves `i` past one character and sets `c` negative for ill-formed bytes, which the next
        // line treats as a control character.
        U8_NEXT(bytes, i, length, c);
        const int8_t type = c < 0 ? static_cast<int8_t>(U_CONTROL_CHAR) : u_charType(c);
        // Format characters stay: emoji and scripts need joiners and marks.
        if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) {
            name += ' ';
        } else if (c == '/') {
            name += '-';
        } else if (c == ':') {
            name += '.';
        } else {
            // The original bytes are copied, so the character is not encoded anew.
            name.append(title, static_cast<size_t>(start), static_cast<size_t>(i - start));
        }
    }
    // Trimming must come before the dots go: in " .Talk" the space would shield the dot. The
    // replacements come earlier still, since ":Talk" has become ".Talk" by now.
    name = trimmed(name);
    const size_t dots = name.find_first_not_of('.');
    // A name of dots alone is erased whole and ends as the untitled text.
    name.erase(0, dots == std::string::npos ? name.size() : dots);
    name.resize(characterBoundary(name, folderNameByteLimit));
    if (name.empty()) return localizedText("recording.untitled", "Opname");
    return name;
}

bool isFolderNameTaken(const std::string& name, const fs::path& folder) {
    if (isReservedFolderName(name)) return true;
    // "Talk" is taken when the folder holds "talk.M4A", because both sides are case-folded.
    const std::string wanted[] = {caseFolded(name), caseFolded(name + ".caf"), caseFolded(name + ".m4a")};
    for (const std::string& entry : folderEntryNames(folder, true)) {
        const std::string folded = caseFolded(entry);
        if (std::find(std::begin(wanted), std::end(wanted), folded) != std::end(wanted)) return true;
    }
    return false;
}

std::string uniqueFolderName(const std::string& name, const fs::path& folder) {
    if (!isFolderNameTaken(name, folder)) return name;
    // With "Talk" and "Talk 2" present the result is "Talk 3". A reserved name is numbered even in
    // an empty folder: "Inbox" becomes "Inbox 2".
    for (int counter = 2;; ++counter) {
        std::string candidate = name + " " + std::to_string(counter);
        if (!isFolderNameTaken(candidate, folder)) return candidate;
    }
}

std::vector<fs::path> recordingFolders(const fs::path& root) {
    std::vector<std::string> names;
    // The listing tells each entry's type on most file systems: a library of thousands of
    // folders is not looked at one by one for it.
    if (DIR* listing = ::opendir(root.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name.starts_with(".")) continue;
            // Some file systems don't report the type, and only then is the entry itself examined.
            // An entry reported as a symbolic link is left out.
            const bool folder = entry->d_type == DT_UNKNOWN ? isRealDirectory(root / name) : entry->d_type == DT_DIR;
            if (folder && !isReservedFolderName(std::string(name))) names.emplace_back(name);
        }
        ::closedir(listing);
    }
    // Names of equal collation keep this order.
    std::sort(names.begin(), names.end());
    QCollator collator{QLocale(QString::fromStdString(preferredLocale()))};
    // Digits compare by value, so "Talk 2" comes before "Talk 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Each name's key is made once, on a few threads (the collator is set up by the first): a
    // library of thousands would otherwise convert and collate every name again at each of its
    // comparisons.
    std::vector<std::pair<QCollatorSortKey, size_t>> keys;
    keys.reserve(names.size());
    // A sort key can't be made without a collator, so the empty text's key fills the slots until
    // the real ones are written.
    const QCollatorSortKey first = collator.sortKey(QString());
    for (size_t i = 0; i < names.size(); ++i) keys.emplace_back(first, i);
    forEachIndex(names.size(), [&](size_t i) { keys[i].first = collator.sortKey(QString::fromStdString(names[i])); });
    // Keys move together with the index of their name, while `names` stays as it is; the indexes
    // lead back to it below.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    // Sized beforehand, so that the threads write to separate elements.
    std::vector<fs::path> out(names.size());
    forEachIndex(keys.size(), [&](size_t n) { out[n] = root / names[keys[n].second]; });
    return out;
}

std::vector<fs::path> unfinishedRecordings(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const fs::path& item : folderItemsOneLevelDeep(folder)) {
        if (item.extension() != ".caf") continue;
        if (item.filename().string().find(".converting.") != std::string::npos) continue;
        out.push_back(item);
    }
    // Only the file name counts, not the folder it is in; equal names keep the listing order.
    std::stable_sort(out.begin(), out.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return out;
}

bool isRecordingName(const std::string& name) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t underscore = name.find('_', start);
        // At the last piece `underscore` is npos; the difference is then still huge, and substr
        // takes the rest of the text.
        pieces.push_back(name.substr(start, underscore - start));
        if (underscore == std::string::npos) break;
        start = underscore + 1;
    }
    if (pieces.size() != 2 && pieces.size() != 3) return false;
    // 10 and 5 characters with an underscore make exactly the 16 that nameDate reads, so nothing
    // escapes its check.
    if (pieces[0].size() != 10 || pieces[1].size() != 5) return false;
    if (pieces.size() == 3) {
        const std::string& suffix = pieces[2];
        if (!isAllDigits(suffix)) return false;
        // Leading zeros don't count: "002" is read as "2" and accepted, "01" and "000" are
        // refused. "10" passes by having two digits, without a conversion that a long suffix could
        // overflow.
        const std::string significant = suffix.substr(std::min(suffix.find_first_not_of('0'), suffix.size()));
        if (significant.empty() || (significant.size() == 1 && significant[0] < '2')) return false;
    }
    // Only whether the date and time are real matters; the resulting moment is dropped, so a fixed
    // zone will do.
    return nameDate(pieces[0] + "_" + pieces[1], "UTC").has_value();
}

// The cheap name test comes first, then the sidecar, and the audio file is opened only when both
// leave the question open. An exception from either read means no.
bool isOwnRecording(const fs::path& audio) {
    if (isRecordingName(audio.stem().string())) return true;
    try {
        const RecordingMeta meta = RecordingMeta::read(audio.parent_path());
        // A sidecar that doesn't say whether the recording was imported counts as not imported.
        if (meta.imported.value_or(false)) return false;
        ffmpeg::AudioFileReader reader(audio);
        return reader.channelCount() == 2;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tovik
