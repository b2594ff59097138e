/*
 * Runs the model install on a worker thread and reports its course as a state that is changed only
 * by jobs and calls on the main thread. start() queues the install; progress and outcome come back
 * through the posted jobs, and installFinished() either ends in ready or arranges a retry that
 * calls start() again. The jobs hold weak pointers, so the downloader must be owned by a
 * shared_ptr, and a job that arrives after its end does nothing.
 */
#include "app/models/ModelDownloader.h"

#include "app/models/DirectConfig.h"
#include "app/threads/HandOff.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace tovik {
namespace {

// Lets through a fraction only when its whole percentage differs from the last one let through.
class PercentGate {
public:
    bool pass(double fraction) {
        // Truncates: after 0.42 was let through, 0.429 gives 42 again and is held back. Starting
        // from -1 lets the first 0 through.
        const int percent = static_cast<int>(fraction * 100);
        std::lock_guard guard(lock_);
        if (percent == last_) return false;
        last_ = percent;
        return true;
    }

private:
    std::mutex lock_;
    int last_ = -1;
};

}  // namespace

MainThread MainThread::qt() {
    MainThread thread;
    thread.post = postToMainThread;
    thread.after = [](std::chrono::seconds delay, std::function<void()> job) -> std::function<void()> {
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        // The timer is deleted through the event loop because it is still emitting its signal
        // here; the job lives in this connection and must last until its call returns.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, job = std::move(job)] {
            timer->deleteLater();
            job();
        });
        timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
        // The pointer turns null once the timer is deleted, so cancelling after the job has run
        // does nothing.
        QPointer<QTimer> guarded(timer);
        return [guarded] {
            if (guarded) {
                guarded->stop();
                guarded->deleteLater();
            }
        };
    };
    return thread;
}

ModelDownloader::ModelDownloader(MainThread mainThread) : mainThread_(std::move(mainThread)) {}

std::shared_ptr<ModelDownloader> ModelDownloader::shared() {
    static const auto downloader = std::make_shared<ModelDownloader>(MainThread::qt());
    return downloader;
}

void ModelDownloader::setState(State state) {
    // Returning early on an equal state keeps onChange to real changes. The state is stored before
    // the call, so the callback can read the new one.
    if (state == state_) return;
    state_ = std::move(state);
    if (onChange) onChange();
}

void ModelDownloader::start(const ModelLock& lock, const std::filesystem::path& root, ModelInstaller::Fetch fetch) {
    // installing_ stays set until installFinished() runs on the main thread, not just until the
    // worker is done, so no second install can slip in between.
    if (installing_ || worker_.stopping() || state_.kind == State::Kind::ready) return;
    if (cancelRetry_) {
        cancelRetry_();
        cancelRetry_ = nullptr;
    }
    if (ModelInstaller::isInstalled(lock, root)) {
        setState(State::ready());
        return;
    }
    setState(State::downloading(0));
    installing_ = true;

    // The worker gets copies of the lock, root and fetch, since the caller's references may be
    // gone by the time it runs, and reaches the downloader only through jobs on the main thread.
    std::weak_ptr<ModelDownloader> weak = weak_from_this();
    auto post = mainThread_.post;
    auto gate = std::make_shared<PercentGate>();
    worker_.post([weak, post, gate, lock, root, fetch](std::stop_token stop) {
        const auto progress = [&](double fraction) {
            if (!gate->pass(fraction)) return;
            post([weak, fraction] {
                auto self = weak.lock();
                if (self && self->state_.kind == State::Kind::downloading) self->setState(State::downloading(fraction));
            });
        };
        std::exception_ptr failure;
        try {
            ModelInstaller::install(lock, root, fetch, progress, stop);
        } catch (...) {
            // Nothing may escape the worker's job; the exception travels to the main thread as a
            // pointer, which stays null on success.
            failure = std::current_exception();
        }
        post([weak, failure, lock, root, fetch] {
            if (auto self = weak.lock()) self->installFinished(failure, lock, root, fetch);
        });
    });
}

void ModelDownloader::stop() {
    // The waiting retry goes first, so that it cannot fire later and call start().
    if (cancelRetry_) {
        cancelRetry_();
        cancelRetry_ = nullptr;
    }
    worker_.stop();
}

void ModelDownloader::installFinished(std::exception_ptr failure, const ModelLock& lock,
                                      const std::filesystem::path& root, const ModelInstaller::Fetch& fetch) {
    installing_ = false;
    if (!failure) {
        setState(State::ready());
        return;
    }
    // Kept when the exception thrown does not derive from std::exception.
    std::string message = "unknown error";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
    }
    setState(State::failed(message));
    std::weak_ptr<ModelDownloader> weak = weak_from_this();
    cancelRetry_ = mainThread_.after(retryDelay, [weak, lock, root, fetch] {
        if (auto self = weak.lock()) {
            // The timer has fired, so its cancel function is dropped before start() would call it.
            self->cancelRetry_ = nullptr;
            self->start(lock, root, fetch);
        }
    });
}

bool retryModelDownload(ModelDownloader& downloader, std::function<void()> onChange) {
    if (DirectConfig::transcriberModelsFolder() != DirectConfig::defaultModelsRoot()) return false;
    const auto lock = ModelLock::bundled();
    if (!lock) return false;
    // Set before start(), which can change the state at once, to ready or to downloading at 0.
    downloader.onChange = std::move(onChange);
    downloader.start(*lock, DirectConfig::defaultModelsRoot(), &ModelInstaller::fetch);
    return true;
}

std::optional<std::string> modelMenuLine(const ModelDownloader::State& state) {
    using Kind = ModelDownloader::State::Kind;
    if (state.kind == Kind::downloading) {
        // Truncated like the gate's percentage: 0.999 shows as 99%.
        const int percent = static_cast<int>(state.fraction * 100);
        return DirectConfig::localized("models.menu.downloading", "Spraakmodellen downloaden… %@",
                                       {std::to_string(percent) + "%"});
    }
    if (state.kind == Kind::failed)
        return DirectConfig::localized("models.menu.failed", "Spraakmodellen niet gedownload. Probeer opnieuw");
    // Idle and ready show no line.
    return std::nullopt;
}

}  // namespace tovik
