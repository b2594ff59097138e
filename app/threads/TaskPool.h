// A few threads of one owner for its short, independent jobs (a folder's scan, a cover, a
// free-space measure), handed out through runInBackground: the owner stops the pool, at the latest
// when it goes, so that no job outlives what it uses.
#pragma once

#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace tovik {

class TaskPool {
public:
    // At most `maxThreads` jobs run at once, at `priority`, on threads named `name` (at most 15
    // characters, Linux's limit).
    explicit TaskPool(const char* name, int maxThreads = QThread::idealThreadCount(),
                      QThread::Priority priority = QThread::InheritPriority);
    // Stops, as stop() does.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Waits for the jobs handed in so far.
    void waitForDone();
    // Takes no job any more (runInBackground drops what it is given, its continuation too) and
    // waits for the jobs handed in before: they are short, and one may be a file's last write.
    void stop();
    bool stopping() const { return stopped_.load(std::memory_order_acquire); }

    // The threads, for runInBackground.
    QThreadPool& threads() { return threads_; }

private:
    QThreadPool threads_;
    std::atomic<bool> stopped_{false};
};

}  // namespace tovik
