// Where the library lives, changed by the user: another recordings folder, a sync folder of
// their choice, and switching sync on (the local recordings move into the sync folder) or off
// (the sync folder's recordings may be copied back). Questions and panels go through hooks that
// the application sets, so that this logic runs without windows; every move into the sync
// folder holds the staging folder's publish lock, as the publishing of new recordings does.
#pragma once

#include "app/library/Counterparts.h"
#include "app/library/StagedPublishing.h"
#include "app/threads/TaskPool.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

class Preferences;
class SyncFolder;

// A modal question: the answer is the chosen button's index (0 the first), -1 when closed.
struct StorageQuestion {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
};

// What became of the local recordings when sync was switched on.
struct SyncOnReport {
    int alreadyThere = 0;
    std::vector<std::string> kept;
    std::vector<std::string> failed;
};

// What became of the sync folder's recordings when sync was switched off and the user copied.
struct SyncOffReport {
    int copied = 0;
    int alreadyHere = 0;
    std::vector<std::string> failed;
    bool diskFull = false;
};

// The free space below which copying back stops, and the figure the measurement may stop at.
inline constexpr int64_t copyStopsAtOrBelowBytes = 999'999'999;
inline constexpr int64_t copyEnoughBytes = 2'000'000'000;

// One local recording handled for switching sync on: the same recording already wholly in the
// sync folder goes to the trash, one that may differ stays, any other moves in (under the
// staging folder's publish lock). Throws when the move or the trash fails.
MoveOutcome moveRecordingIntoSyncFolder(const std::filesystem::path& folder, const std::filesystem::path& documents,
                                        const CreatedDateIndex& index, const std::filesystem::path& staging);

class StorageSwitching : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<int(const StorageQuestion&)> ask = [](const StorageQuestion&) { return -1; };
        // A folder from an open panel: (message, prompt, start folder); none when cancelled.
        std::function<std::optional<std::filesystem::path>(const std::string&, const std::string&,
                                                           const std::filesystem::path&)>
            chooseFolder = [](const std::string&, const std::string&, const std::filesystem::path&) {
                return std::optional<std::filesystem::path>();
            };
        // Recording, transcribing or summarising: no folder change.
        std::function<bool()> busyForFolder = [] { return false; };
        // The same or a recording still being finished: no sync switch.
        std::function<bool()> busyForSync = [] { return false; };
        // A recorder runs or a recording is being finished: no retry of staged recordings.
        std::function<bool()> recordingOrFinishing = [] { return false; };
        // Whether a recording folder is in use (the publishing leaves it staged).
        std::function<bool(const std::filesystem::path&)> isBusyFolder;
        // Free bytes on the volume of a folder; measured off the main thread.
        std::function<std::optional<int64_t>(const std::filesystem::path&, int64_t enough)> freeBytes;
        // The library's root changed: the watcher and the list follow. Default: the application's
        // watcher restarts and its library refreshes.
        std::function<void()> libraryMoved;
        // The templates folder for a sync folder (none: the local one) and the copy between two.
        std::function<std::filesystem::path(const std::optional<std::filesystem::path>&)> templatesFolder;
        std::function<void(const std::filesystem::path&, const std::filesystem::path&, bool overwrite)> copyTemplates;
        // Staged recordings that a publish run moved or left.
        std::function<void(const std::vector<StagedMove>&, const std::vector<PendingPublish>&)> followMoves =
            [](const std::vector<StagedMove>&, const std::vector<PendingPublish>&) {};
        std::function<void()> refreshStatusMenu = [] {};
        // Monotonic time, for the once-a-minute retry.
        std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    };

    StorageSwitching(Preferences& shared, SyncFolder& sync, Hooks hooks, QObject* parent = nullptr);
    ~StorageSwitching() override;

    // The library's root now: the sync folder while sync is on, else the recordings folder.
    std::filesystem::path libraryRoot() const;

    // Another recordings folder (none chosen: back to the default). True when it changed.
    bool chooseOutputFolder(bool useDefault);
    // Lets the user pick the sync folder and stores it; a recording waiting in staging is
    // retried at once. True when a folder was stored.
    bool chooseSyncFolder();
    // The state the sync switch shows afterwards.
    bool setSync(bool wanted);
    bool turnSyncOn();
    bool turnSyncOff();

    // Publishes what waits in staging, while sync is on and nothing records or finishes;
    // throttled, at most once a minute. True when a run started.
    bool retryPendingMoves(bool throttled);
    static constexpr std::chrono::seconds retryInterval{60};

    // Moves or copies started by a switch and still under way.
    int running() const { return running_; }

signals:
    // A switch's moves or copies have ended, with its notices answered.
    void syncOnFinished(const SyncOnReport& report);
    void syncOffFinished(const SyncOffReport& report);
    // A publish run started by a switch or a retry has been followed.
    void publishFollowed();

private:
    void publishStagedAndFollow();
    void moveLibraryIntoSyncFolder(std::filesystem::path documents, std::vector<std::filesystem::path> local,
                                   std::filesystem::path localFolder);
    void copyLibraryFromSyncFolder(std::filesystem::path localFolder, std::vector<std::filesystem::path> synced);
    void busyAlert(const std::string& text);

    Preferences& shared_;
    SyncFolder& sync_;
    Hooks hooks_;
    std::optional<std::chrono::steady_clock::time_point> lastRetry_;
    int running_ = 0;
    // Last member: its destructor waits for the moves, which post back to this object.
    TaskPool pool_{"tovik.storage"};
};

}  // namespace tovik
