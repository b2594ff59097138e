// Where the library lives: the sync folder (the program's, else one of its own) with the storage
// settings' actions (another recordings folder, the sync folder, the sync switch), the retry of
// recordings that wait in staging for the sync folder, the library watcher, and the recordings
// that publishing moved, which the windows, the player and the menus follow.
#pragma once

#include <QObject>

#include <vector>

namespace tovik {

class CurrentRecording;
class ShellContext;
class StorageSwitching;
class SummaryRequests;
class SyncFolder;
class Termination;
struct PendingPublish;
struct StagedMove;

class LibraryStorage : public QObject {
    Q_OBJECT
public:
    LibraryStorage(ShellContext& context, CurrentRecording& current, Termination& termination,
                   SummaryRequests& summaries, QObject* parent = nullptr);

    // The sync folder and the storage switching, at the launch task; answers the sync folder.
    SyncFolder& start();
    // Made by `start`; none before.
    StorageSwitching* storage() const { return switching_; }

    // The storage settings' actions: another recordings folder (or the default) and the sync
    // folder; true when the setting changed.
    bool setSync(bool wanted);
    bool chooseOutputFolder(bool useDefault);
    bool chooseSyncFolder();
    // Publishes the recordings waiting in staging while sync is on; throttled: at most once a
    // minute (the application becoming active, the tray menu opening). True when a run started.
    bool retryPendingMoves(bool throttled);

    void startLibraryWatcher();
    // What a publish run moved and left in staging: the library tells each move, and a recording
    // left behind has its notice shown.
    void followMovedRecordings(const std::vector<StagedMove>& moves, const std::vector<PendingPublish>& pending);

private:
    ShellContext& context_;
    CurrentRecording& current_;
    Termination& termination_;
    SummaryRequests& summaries_;
    StorageSwitching* switching_ = nullptr;
};

}  // namespace tovik
