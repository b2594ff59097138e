// Turns changes in the library folder (made by this application, a sync client or the user's
// file manager) into one debounced "tovikLibraryChanged". Watches the library root and every
// folder below it with inotify, follows folders as they come and go, and rescans whenever the
// kernel may have dropped events: a queue overflow, or no watches left (then it keeps
// announcing changes on a timer until every folder is watched again).
#pragma once

#include "app/files/DownloadWait.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

class QSocketNotifier;

namespace tovik {

class LibraryWatcher : public QObject {
    Q_OBJECT

public:
    struct Settings {
        std::chrono::milliseconds debounce{300};
        // While some folders cannot be watched: how often changes are announced anyway.
        std::chrono::milliseconds unwatchedPoll{5000};
        // Watches this watcher may hold; absent leaves it to the kernel (fs.inotify.max_user_watches).
        std::optional<size_t> watchLimit;
    };

    explicit LibraryWatcher(QObject* parent = nullptr);
    explicit LibraryWatcher(Settings settings, QObject* parent = nullptr);
    ~LibraryWatcher() override;

    // The application's watcher, made on first use on the main thread.
    static LibraryWatcher& shared();

    // The folder watched when start() is given none: the sync folder while sync is on, else the
    // recordings folder. The application may replace it.
    std::function<std::filesystem::path()> libraryFolder;
    // Whether the library lies in the sync folder.
    std::function<bool()> isSyncOn;
    // While sync is on: writes the example summary templates; called once after each start.
    std::function<void()> installExampleTemplates;
    // While sync is on: the small text files (json, md, txt, the sidecar) that the sync client has
    // not brought here in their newest version are asked for as soon as they are seen.
    const DownloadStatusProvider* downloads = &localDownloadStatus();

    // Stops any watch and watches `root` (usually none: the library folder), creating it when
    // it does not exist yet.
    void start(std::optional<std::filesystem::path> root = std::nullopt);
    // Ends the watch; a notice already due still arrives.
    void stop();
    // (Re)starts the debounce that ends in "tovikLibraryChanged".
    void scheduleChange();

    // True while a watch runs (set as soon as it is armed).
    bool gathered() const { return gathered_; }
    const std::optional<std::filesystem::path>& watchedFolder() const { return watched_; }
    size_t watchCount() const { return paths_.size(); }
    // Some folders could not be watched; changes are announced on a timer meanwhile.
    bool isShortOfWatches() const { return shortOfWatches_; }
    // How often the quiet delay was (re)started: once for each batch of changes read, and by
    // every scheduleChange().
    int changesScheduled() const { return changesScheduled_; }
    // How long until the next notice; absent when none is due.
    std::optional<std::chrono::milliseconds> noticeDueIn() const;

signals:
    // Emitted with every "tovikLibraryChanged".
    void libraryChanged();

private:
    void readEvents();
    // Watches `folder` and every folder below it; returns false when watches ran out.
    bool watchTree(const std::filesystem::path& folder, int depth = 0);
    bool addWatch(const std::filesystem::path& folder);
    void forgetTree(const std::filesystem::path& folder);
    // Walks the whole tree again, picking up folders whose events were lost.
    void rearm();
    void requestTextFile(const std::filesystem::path& file);
    void requestTextFiles(const std::filesystem::path& folder, int depth = 0);

    Settings settings_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unordered_map<int, std::filesystem::path> paths_;
    std::map<std::filesystem::path, int> descriptors_;
    std::optional<std::filesystem::path> root_;
    std::optional<std::filesystem::path> watched_;
    bool gathered_ = false;
    bool syncing_ = false;
    bool shortOfWatches_ = false;
    int changesScheduled_ = 0;
    QTimer debounce_;
    QTimer poll_;
};

}  // namespace tovik
