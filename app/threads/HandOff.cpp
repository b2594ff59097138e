#include "app/threads/HandOff.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <atomic>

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

// A job is the pool's runnable itself, so its address is the token: the worker has it as `this`
// before it reads anything the handing thread wrote. The pool deletes it on the worker once it
// has run.
class PooledJob final : public QRunnable {
public:
    explicit PooledJob(std::function<void()> work) : work_(std::move(work)) {}

    void run() override {
        takeOver(this);
        work_();
    }

private:
    std::function<void()> work_;
};

void startOnPool(QThreadPool& pool, std::function<void()> work, int priority) {
    auto* job = new PooledJob(std::move(work));
    handOver(job);
    pool.start(job, priority);
}

// A continuation travels as an event of its own: the posting thread makes it and never touches it
// again, the main thread runs it and the event loop deletes it there. (A queued functor call would
// share a reference-counted slot object between the two threads inside Qt, which a sanitizer
// build cannot see.)
class Continuation final : public QEvent {
public:
    explicit Continuation(std::function<void()> run) : QEvent(type()), run_(std::move(run)) {}

    static QEvent::Type type() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    void run() { run_(); }

private:
    std::function<void()> run_;
};

std::atomic<QObject*> mainThreadReceiver{nullptr};

// Lives on the main thread as a child of the application object: events posted to it after the
// application is gone are dropped with it, unrun, as Qt drops every posted event of a deleted object.
class MainThreadReceiver final : public QObject {
public:
    explicit MainThreadReceiver(QObject* application) : QObject(application) {
        mainThreadReceiver.store(this, std::memory_order_release);
    }
    ~MainThreadReceiver() override { mainThreadReceiver.store(nullptr, std::memory_order_release); }

    bool event(QEvent* event) override {
        // Before its type is read: the posting thread wrote that too. (For an event that is no
        // continuation the token was never handed over, and taking it over orders nothing.)
        takeOver(event);
        if (event->type() != Continuation::type()) return QObject::event(event);
        static_cast<Continuation*>(event)->run();
        return true;
    }
};

void makeMainThreadReceiver() { new MainThreadReceiver(QCoreApplication::instance()); }

}  // namespace

// Made in the application object's constructor, on the main thread, for every program that links this.
Q_COREAPP_STARTUP_FUNCTION(makeMainThreadReceiver)

void postToMainThread(std::function<void()> continuation) {
    QObject* receiver = mainThreadReceiver.load(std::memory_order_acquire);
    if (!receiver) {
        continuation();
        return;
    }
    auto* event = new Continuation(std::move(continuation));
    handOver(event);
    QCoreApplication::postEvent(receiver, event);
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
            // Whatever the work captured is released here, before the hand-over: an object it
            // shares with the continuation is then destroyed on the main thread, never on the
            // worker while the continuation uses it.
            work = nullptr;
            postToMainThread([alive = std::move(alive), then = std::move(then)] {
                // The guarded object is destroyed on this thread only, so it cannot go between
                // this check and the end of `then`.
                if (alive) then();
            });
        },
        priority);
}

}  // namespace tovik
