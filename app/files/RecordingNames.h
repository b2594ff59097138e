// Names of recordings: the default title of a new recording, the folder name a title becomes,
// a free name beside existing recordings, the recording folders of a library root, capture
// files left by an interrupted recording, and whether an audio file is one of our own recordings.
#pragma once

#include "app/files/RecordingDates.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tovik {


// Folder names that are never recordings, in lower case: "selftest", "inbox", "templates".
const std::set<std::string>& reservedFolderNames();
bool isReservedFolderName(const std::string& name);

// "Opname 5 mrt 09.07": the day and abbreviated month in the locale's order and words (dots
// removed), then the 24-hour time. An empty time zone is the system's current one.
std::string defaultRecordingTitle(Date date, const std::string& locale, const std::string& timeZone = {});

// The application's language, with the system's region when the system locale has one ("nl_BE").
std::string recordingTitleLocale();

// Longest name of one item the file systems we write to take, in bytes.
inline constexpr size_t fileNameByteLimit = 255;
// Longest folder name in bytes: room is left for the fixed suffixes a recording's own files add
// (".converting.m4a", a free name's " 12"), and for a summary's " samenvatting " with the start
// of its template's name (see recordingFileName).
inline constexpr size_t folderNameByteLimit = 200;
// The largest length up to `bytes` that cuts `text` between UTF-8 characters (its whole length
// when it is no longer).
size_t characterBoundary(const std::string& text, size_t bytes);

// The name of a recording's own file: `name` followed by `rest` (".m4a", " samenvatting
// Klant.md"). When that is longer than fileNameByteLimit, the part of `rest` before its extension
// is cut at a character boundary, so the file keeps its kind and the name it begins with.
std::string recordingFileName(const std::string& name, const std::string& rest);

// A title as a folder name: "/" becomes "-", ":" becomes ".", control characters become spaces,
// white space is trimmed, leading dots are removed (no hidden recordings), overlong names are
// cut at a character boundary; an empty result becomes the untitled text.
std::string sanitizedFolderName(const std::string& title);

// Taken when reserved, or when `folder` holds an item named `name`, `name`.caf or `name`.m4a in
// any letter case (a case-insensitive file system or sync peer would see them as one).
bool isFolderNameTaken(const std::string& name, const std::filesystem::path& folder);
// The name itself when free, else "name 2", "name 3", ...
std::string uniqueFolderName(const std::string& name, const std::filesystem::path& folder);

// The non-hidden, non-reserved subfolders of `root` in file-manager order (numbers by value,
// letters without regard to case). Empty when the root cannot be listed.
std::vector<std::filesystem::path> recordingFolders(const std::filesystem::path& root);

// ".caf" capture files one level deep (not ".converting." ones), in code-point order of names.
std::vector<std::filesystem::path> unfinishedRecordings(const std::filesystem::path& folder);

// A legacy date name "yyyy-MM-dd_HH-mm", optionally with a "_N" suffix (N > 1).
bool isRecordingName(const std::string& name);

// A date-named file, or a two-channel file whose sidecar is ours and not an import.
bool isOwnRecording(const std::filesystem::path& audio);

}  // namespace tovik
