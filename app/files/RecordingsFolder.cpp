/*
 * Decides which folder recordings are kept in and which one a new recording starts in, and lists
 * and tidies such folders. restoreOutputFolderAccess or setOutputFolder puts a chosen folder into
 * a variable guarded by a mutex; outputFolder reads it and otherwise falls back to the preferences
 * and then the default. Until one of the two has run, a stored "outputPath" has no effect on
 * outputFolder. The overloads without preferences use sharedDefaults().
 */
#include "app/files/RecordingsFolder.h"

#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/threads/ParallelFor.h"

#include <QStandardPaths>
#include <QString>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <mutex>

namespace fs = std::filesystem;

namespace tovik {

namespace {


// The chosen folder taken into force at launch or by a new choice; read by outputFolder().
std::mutex currentMutex;
// Absent means that no chosen folder is in force, which sends outputFolder() on to its fallbacks.
std::optional<fs::path> currentOutputFolder;

// Returns a copy, so the lock is released before the caller uses the path.
std::optional<fs::path> current() {
    std::lock_guard lock(currentMutex);
    return currentOutputFolder;
}

void setCurrent(std::optional<fs::path> folder) {
    std::lock_guard lock(currentMutex);
    currentOutputFolder = std::move(folder);
}

}  // namespace

fs::path homeFolder() {
    // A relative or empty HOME is passed over, so that the result is absolute in every case.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return entry->pw_dir;
    return "/";
}

fs::path defaultOutputFolder() {
    // Qt gives an empty string when it cannot determine the location.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    fs::path base = music.isEmpty() ? homeFolder() / "Music" : fs::path(music.toStdString());
    return base / "Tovik";
}

fs::path stagingFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    fs::path base = data.isEmpty() ? homeFolder() / ".local" / "share" : fs::path(data.toStdString());
    return base / "Tovik" / "Recording";
}

bool restoreOutputFolderAccess(const Preferences& shared) {
    // Clearing first means that a failed restore leaves no earlier folder in force.
    setCurrent(std::nullopt);
    const auto path = shared.stringValue(PreferenceKey::outputPath);
    if (!path || path->empty()) return true;
    const fs::path folder(*path);
    // isRealDirectory does not follow links, so a chosen path that is itself a symbolic link is
    // refused.
    if (!folder.is_absolute() || !isRealDirectory(folder)) return false;
    setCurrent(folder);
    return true;
}

bool restoreOutputFolderAccess() { return restoreOutputFolderAccess(sharedDefaults()); }

fs::path outputFolder(const Preferences& shared) {
    if (auto folder = current()) return *folder;
    if (auto dir = shared.stringValue(PreferenceKey::outputDir); dir && !dir->empty()) {
        if (*dir == "~") return homeFolder();
        // Both characters are cut because joining with a path that begins with "/" would discard
        // the home folder: "~/Audio" leaves "Audio".
        if (dir->starts_with("~/")) return homeFolder() / dir->substr(2);
        // A relative path would depend on the working folder of whoever started the application.
        if (fs::path(*dir).is_absolute()) return fs::path(*dir);
    }
    return defaultOutputFolder();
}

fs::path outputFolder() { return outputFolder(sharedDefaults()); }

void setOutputFolder(const std::optional<fs::path>& folder, Preferences& shared) {
    setCurrent(std::nullopt);
    if (!folder) {
        shared.remove(PreferenceKey::outputPath);
        return;
    }
    shared.setString(PreferenceKey::outputPath, folder->string());
    // Dropping the legacy value keeps a later run that cannot reach the new folder from falling
    // back to the older choice.
    shared.remove(PreferenceKey::outputDir);
    setCurrent(*folder);
}

void setOutputFolder(const std::optional<fs::path>& folder) { setOutputFolder(folder, sharedDefaults()); }

fs::path newRecordingRoot(const Preferences& shared) {
    if (PreferenceKey::syncChosen(shared)) return stagingFolder();
    return outputFolder(shared);
}

fs::path newRecordingRoot() { return newRecordingRoot(sharedDefaults()); }

std::vector<std::string> folderEntryNames(const fs::path& folder, bool includeHidden) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return names;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        // A listing that breaks off midway returns the names gathered so far.
        if (error) break;
        std::string name = it->path().filename().string();
        if (!includeHidden && name.starts_with(".")) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

fs::path standardizedPath(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    // "/a/./b/../c/" normalises to "/a/c/", and the loop then strips the slash. The size test
    // keeps the root as "/".
    std::string text = absolute.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

std::string abbreviatedFolderPath(const fs::path& folder) {
    // The home folder as the rest of the application knows it ($HOME first).
    const std::string home = standardizedPath(homeFolder()).string();
    const std::string path = standardizedPath(folder).string();
    // The added slash keeps "/home/me2" from matching "/home/me". The home folder itself does not
    // match either and is shown in full.
    if (!home.empty() && path.starts_with(home + "/")) return "~" + path.substr(home.size());
    return path;
}

bool isRealDirectory(const fs::path& path) {
    std::error_code error;
    // On failure the type is not `directory`, so a missing or unreadable path gives false.
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

std::vector<fs::path> folderItemsOneLevelDeep(const fs::path& folder) {
    const std::vector<std::string> names = folderEntryNames(folder);
    // A library holds thousands of recording folders: they are listed on a few threads, and
    // their entries joined in the order of the names.
    std::vector<std::vector<fs::path>> items(names.size());
    // Each call writes only to its own slot of a vector sized beforehand, so the threads need no
    // lock.
    forEachIndex(names.size(), [&](size_t i) {
        const fs::path item = folder / names[i];
        // A symbolic link to a folder is listed as an item itself and not entered.
        if (!isRealDirectory(item)) {
            items[i].push_back(item);
            return;
        }
        for (const std::string& inner : folderEntryNames(item)) items[i].push_back(item / inner);
    });
    std::vector<fs::path> out;
    for (std::vector<fs::path>& inside : items) std::move(inside.begin(), inside.end(), std::back_inserter(out));
    return out;
}

void removeItemIgnoringError(const fs::path& path) {
    std::error_code error;
    // Removes a folder with its contents, but only the link when given a symbolic link; a failure
    // can leave part of the tree behind.
    fs::remove_all(path, error);
}

}  // namespace tovik
