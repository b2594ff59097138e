// The one way work leaves the main thread and its result comes back: work runs on a thread pool,
// its continuation on the main thread (the application object's), and only while the object that
// asked for it still exists.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tovik {

// Queues `continuation` on the main thread's event loop; callable from any thread. Without an
// application object (a program that runs no event loop) it runs at once on the calling thread.
void postToMainThread(std::function<void()> continuation);

// Runs `work` on `pool` (at the pool's `priority`), then `then` on the main thread, unless
// `guard` was destroyed meanwhile: then `then` is dropped without running. Call it on the main
// thread, where `guard` lives and is destroyed; the application object must exist. The worker
// never looks at `guard`, so `work` must not touch it either: whatever it needs it captures, and
// an object it uses must outlive the pool's work (an owner whose pool is its last member waits
// for it in its destructor).
void runInBackground(QThreadPool& pool, QObject* guard, std::function<void()> work, std::function<void()> then,
                     int priority = 0);

// The same for work that gives a result: `then` receives it on the main thread.
template <typename Work, typename Then>
    requires(!std::is_void_v<std::invoke_result_t<Work&>>)
void runInBackground(QThreadPool& pool, QObject* guard, Work work, Then then, int priority = 0) {
    using Result = std::invoke_result_t<Work&>;
    auto result = std::make_shared<std::optional<Result>>();
    runInBackground(
        pool, guard, [result, work = std::move(work)]() mutable { result->emplace(work()); },
        [result, then = std::move(then)]() mutable { then(std::move(**result)); }, priority);
}

}  // namespace tovik
