// The work that brings the library into order after a launch: the staged recordings published,
// recording folders that still carry a bare date as their name given the default title,
// leftovers of interrupted work removed, and the capture files of recordings that ended with the
// process offered for conversion (the recording controller's offer). Each step is a plain
// function so that the launch task runs it where it belongs (off the main thread, or with an
// alert on the main thread).
#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovik {

class SyncFolder;

// Renames every recording folder of `root` whose name is an own recording's date name to the
// default title of the recording's date in `locale` and `timeZone` (empty: the system's). A
// folder that cannot be renamed keeps its name. Answers how many folders were renamed, and adds
// each move (old folder, new folder) to `moves` when given.
int renameLegacyFolders(const std::filesystem::path& root, const std::string& locale,
                        const std::string& timeZone = {},
                        std::vector<std::pair<std::filesystem::path, std::filesystem::path>>* moves = nullptr);

// Whether the launch may give the date-named folders of `root` their titles: not in the sync
// folder nor in any folder a sync client keeps. There the rename reaches the other computers as
// a removal and a new folder, while each of them names the same date in its own language and time
// zone, and every computer ends up with the recording twice.
bool renamesLegacyFoldersIn(const std::filesystem::path& root,
                            const std::optional<std::filesystem::path>& syncFolder);

// Removes leftovers older than an hour from the folders and the private temporary folder and
// logs "Tovik: removed N leftover temporary files" when there were any. Answers the count.
int removeLeftoverFiles(const std::vector<std::filesystem::path>& folders,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

class CurrentRecording;
class LibraryStorage;
class ShellContext;
class Termination;

// Runs the steps once, after the launch sequence: publishing when the sync folder is ready,
// then the renames, the library watcher, the leftovers and the recovery offer.
class LaunchTask : public QObject {
    Q_OBJECT
public:
    LaunchTask(ShellContext& context, CurrentRecording& current, LibraryStorage& storage, Termination& termination,
               QObject* parent = nullptr);

    void run();
    bool isFinished() const { return finished_; }
    // The capture files a crash left behind, offered for conversion.
    void offerRecovery();

signals:
    void finished();

private:
    void refuseOverlappingSyncFolder(SyncFolder& sync);
    void queueDueTranscriptions(const std::filesystem::path& root);
    void afterPublishing();

    ShellContext& context_;
    CurrentRecording& current_;
    LibraryStorage& storage_;
    Termination& termination_;
    bool finished_ = false;
};

}  // namespace tovik
