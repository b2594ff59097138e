// How the recording view runs file work: off the main thread, with the result handed back on the
// main thread only while the receiving object still exists; and the one serial queue through
// which every rewrite of a transcript file goes, so that a marker sync and a speaker-name save
// never read and write the same file at once.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

namespace tovik {

// A value or the exception that replaced it.
template <typename T>
struct Outcome {
    std::variant<T, std::exception_ptr> value;
    bool ok() const { return value.index() == 0; }
    const T& get() const { return std::get<0>(value); }
    std::exception_ptr error() const { return ok() ? nullptr : std::get<1>(value); }
};

// Runs `work` on the global pool and `then` with its outcome on `context`'s thread; nothing
// runs when `context` is gone by then.
template <typename T>
void runDetached(QObject* context, std::function<T()> work, std::function<void(Outcome<T>)> then) {
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start(QRunnable::create([guard, work = std::move(work), then = std::move(then)] {
        auto outcome = std::make_shared<Outcome<T>>();
        try {
            outcome->value = work();
        } catch (...) {
            outcome->value = std::current_exception();
        }
        if (!guard) return;
        QMetaObject::invokeMethod(guard.data(), [then, outcome] { then(std::move(*outcome)); }, Qt::QueuedConnection);
    }));
}

// The text of an exception as the alert shows it.
std::string describeError(const std::exception_ptr& error);

// Runs `rewrite` after every rewrite queued before it, on one thread of its own for the whole
// process, and `then` with its outcome on `context`'s thread (when it still exists).
void queueTranscriptRewrite(QObject* context, std::function<void()> rewrite,
                            std::function<void(std::exception_ptr)> then);

}  // namespace tovik
