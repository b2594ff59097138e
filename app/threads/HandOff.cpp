#include "app/threads/HandOff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#if defined(__SANITIZE_THREAD__)
#define TOVIK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVIK_THREAD_SANITIZER 1
#endif
#endif
#ifdef TOVIK_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace tovik {
namespace {

// Every hand-off between threads passes through `handOver` and `takeOver`, one on each side, with
// the same token. Qt orders the two with its own locks, which a sanitizer build of our code cannot
// see (the system's Qt is not instrumented), so these two say where the happens-before edge is:
// whatever the handing thread wrote before `handOver` is visible to the taking thread after
// `takeOver`.
void handOver([[maybe_unused]] const void* token) {
#ifdef TOVIK_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#endif
}

void takeOver([[maybe_unused]] const void* token) {
#ifdef TOVIK_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#endif
}

// The job lives on the heap from the hand-over until it has run, so its address is the token.
using Job = std::shared_ptr<std::function<void()>>;

void startOnPool(QThreadPool& pool, std::function<void()> work, int priority) {
    Job job = std::make_shared<std::function<void()>>(std::move(work));
    handOver(job.get());
    pool.start(
        [job] {
            takeOver(job.get());
            (*job)();
        },
        priority);
}

}  // namespace

void postToMainThread(std::function<void()> continuation) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        continuation();
        return;
    }
    Job job = std::make_shared<std::function<void()>>(std::move(continuation));
    handOver(job.get());
    QMetaObject::invokeMethod(
        application,
        [job] {
            takeOver(job.get());
            (*job)();
        },
        Qt::QueuedConnection);
}

void runInBackground(QThreadPool& pool, QObject* guard, std::function<void()> work, std::function<void()> then,
                     int priority) {
    Q_ASSERT(QCoreApplication::instance() && guard && guard->thread() == QCoreApplication::instance()->thread());
    // Made here, on the guard's own thread. The worker only carries it to the continuation: read
    // on the worker, it could say "alive" and the object go before the continuation uses it.
    QPointer<QObject> alive(guard);
    startOnPool(
        pool,
        [alive, work = std::move(work), then = std::move(then)]() mutable {
            work();
            postToMainThread([alive, then = std::move(then)] {
                // The guarded object is destroyed on this thread only, so it cannot go between
                // this check and the end of `then`.
                if (alive) then();
            });
        },
        priority);
}

}  // namespace tovik
