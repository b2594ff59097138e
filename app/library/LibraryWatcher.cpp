#include "app/library/LibraryWatcher.h"

#include "app/files/RecordingsFolder.h"
#include "app/library/InAppNotifications.h"
#include "app/library/LibraryLocations.h"
#include "app/preferences/AppLanguage.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtDebug>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace fs = std::filesystem;

namespace tovik {

namespace {

constexpr uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// Recordings lie one level below the root; deeper folders are watched too, within reason.
constexpr int deepestFolder = 8;

}  // namespace

LibraryWatcher::LibraryWatcher(QObject* parent) : LibraryWatcher(Settings{}, parent) {}

LibraryWatcher::LibraryWatcher(Settings settings, QObject* parent) : QObject(parent), settings_(settings) {
    libraryFolder = [] { return libraryRoot(sharedDefaults()); };
    isSyncOn = [] { return syncRoot(sharedDefaults()).has_value(); };
    debounce_.setSingleShot(true);
    debounce_.setTimerType(Qt::PreciseTimer);
    debounce_.setInterval(settings_.debounce);
    connect(&debounce_, &QTimer::timeout, this, [this] {
        emit libraryChanged();
        InAppNotifications::center().post(QLatin1String(libraryChangedNotification));
    });
    poll_.setInterval(settings_.unwatchedPoll);
    connect(&poll_, &QTimer::timeout, this, [this] {
        rearm();
        scheduleChange();
    });
}

LibraryWatcher::~LibraryWatcher() { stop(); }

LibraryWatcher& LibraryWatcher::shared() {
    static LibraryWatcher* instance = new LibraryWatcher(QCoreApplication::instance());
    return *instance;
}

void LibraryWatcher::start(std::optional<fs::path> root) {
    stop();
    root_ = std::move(root);
    const fs::path folder = root_ ? *root_ : libraryFolder();
    // inotify cannot watch a folder that does not exist yet; on a fresh install the library
    // folder appears with the first recording, which would otherwise go unseen.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        qWarning("Tovik: cannot watch the library folder (%s)", std::strerror(errno));
        return;
    }
    watched_ = folder;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    gathered_ = true;
    rearm();
    syncing_ = !root_ && isSyncOn();
    if (syncing_) {
        requestTextFiles(folder);
        if (installExampleTemplates) installExampleTemplates();
    }
}

void LibraryWatcher::requestTextFile(const fs::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension != ".json" && extension != ".md" && extension != ".txt" && file.filename() != ".tovik.json") return;
    const auto state = downloads->state(file);
    if (state && state->ubiquitous && state->status != DownloadingStatus::current) downloads->startDownloading(file);
}

void LibraryWatcher::requestTextFiles(const fs::path& folder, int depth) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_symlink(error)) continue;
        if (it->is_directory(error)) {
            if (depth < deepestFolder) requestTextFiles(it->path(), depth + 1);
        } else {
            requestTextFile(it->path());
        }
    }
}

void LibraryWatcher::stop() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    paths_.clear();
    descriptors_.clear();
    watched_.reset();
    poll_.stop();
    shortOfWatches_ = false;
    gathered_ = false;
    syncing_ = false;
}

void LibraryWatcher::scheduleChange() {
    ++changesScheduled_;
    debounce_.start();
}

std::optional<std::chrono::milliseconds> LibraryWatcher::noticeDueIn() const {
    if (!debounce_.isActive()) return std::nullopt;
    return std::chrono::milliseconds(std::max(debounce_.remainingTime(), 0));
}

bool LibraryWatcher::addWatch(const fs::path& folder) {
    if (settings_.watchLimit && paths_.size() >= *settings_.watchLimit && !descriptors_.contains(folder)) return false;
    const int wd = inotify_add_watch(fd_, folder.c_str(), watchedEvents);
    if (wd < 0) return errno != ENOSPC && errno != ENOMEM;  // a folder that vanished meanwhile is no shortage
    if (auto old = paths_.find(wd); old != paths_.end() && old->second != folder) descriptors_.erase(old->second);
    paths_[wd] = folder;
    descriptors_[folder] = wd;
    return true;
}

bool LibraryWatcher::watchTree(const fs::path& folder, int depth) {
    if (!addWatch(folder)) return false;
    if (depth >= deepestFolder) return true;
    bool complete = true;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            complete = watchTree(it->path(), depth + 1) && complete;
    }
    return complete;
}

void LibraryWatcher::forgetTree(const fs::path& folder) {
    for (auto it = descriptors_.lower_bound(folder); it != descriptors_.end();) {
        const fs::path& path = it->first;
        const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
        if (end != folder.end()) break;
        inotify_rm_watch(fd_, it->second);
        paths_.erase(it->second);
        it = descriptors_.erase(it);
    }
}

void LibraryWatcher::rearm() {
    if (fd_ < 0 || !watched_) return;
    std::error_code ignored;
    fs::create_directories(*watched_, ignored);
    const bool complete = watchTree(*watched_);
    if (complete == !shortOfWatches_) return;
    shortOfWatches_ = !complete;
    if (shortOfWatches_) {
        qWarning("Tovik: out of inotify watches for %s; announcing library changes every %lld ms",
                 watched_->c_str(), static_cast<long long>(settings_.unwatchedPoll.count()));
        poll_.start();
    } else {
        poll_.stop();
    }
}

void LibraryWatcher::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    bool changed = false;
    bool lost = false;
    // Bounded: at most this many reads per wake-up; the notifier fires again for the rest.
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) break;
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            changed = true;
            if (event->mask & IN_Q_OVERFLOW) {
                lost = true;
                continue;
            }
            const auto folder = paths_.find(event->wd);
            if (folder == paths_.end()) continue;
            if (event->mask & IN_IGNORED) {
                // The folder itself is gone; the root is made again by the rescan.
                const fs::path gone = folder->second;
                descriptors_.erase(gone);
                paths_.erase(folder);
                if (watched_ && gone == *watched_) lost = true;
                continue;
            }
            if (event->len == 0) continue;
            const fs::path item = folder->second / event->name;
            if (!(event->mask & IN_ISDIR)) {
                if (syncing_ && (event->mask & (IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB)))
                    requestTextFile(item);
                continue;
            }
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                // Files written into a new folder before its watch existed are announced by this change.
                if (!watchTree(item, 1)) lost = true;
                if (syncing_) requestTextFiles(item, 1);
            } else if (event->mask & (IN_MOVED_FROM | IN_DELETE)) {
                forgetTree(item);
            }
        }
    }
    if (lost) rearm();
    if (changed) scheduleChange();
}

}  // namespace tovik
