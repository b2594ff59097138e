// The direct-download edition's one model downloader: runs the model install off the main
// thread, turns its course into a small state for the status menu (downloading with a fraction,
// failed with a message, idle, ready), lets through only changes of the whole percentage, and
// tries again 120 s after a failure for as long as the application runs.
#pragma once

#include "app/models/ModelInstaller.h"
#include "app/threads/WorkerThread.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovik {

// How the downloader reaches the application's main thread and its clock. The application
// gives its event loop; tests give a queue they run themselves.
struct MainThread {
    // Runs the job later on the main thread.
    std::function<void(std::function<void()>)> post;
    // Runs the job on the main thread after the delay; the returned function cancels it.
    std::function<std::function<void()>(std::chrono::seconds, std::function<void()>)> after;

    // The Qt event loop of the running QCoreApplication; its timers are monotonic.
    static MainThread qt();
};

class ModelDownloader : public std::enable_shared_from_this<ModelDownloader> {
public:
    struct State {
        enum class Kind { downloading, failed, idle, ready };
        Kind kind = Kind::idle;
        double fraction = 0;  // downloading: the fraction last let through
        std::string message;  // failed: the failure's description

        static State downloading(double fraction) { return {Kind::downloading, fraction, {}}; }
        static State failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
        static State idle() { return {}; }
        static State ready() { return {Kind::ready, 0, {}}; }
        bool operator==(const State&) const = default;
    };

    static constexpr std::chrono::seconds retryDelay{120};

    explicit ModelDownloader(MainThread mainThread);
    // The application's one downloader, on the Qt main thread; made at first use.
    static std::shared_ptr<ModelDownloader> shared();

    // Main thread only. Does nothing while an install runs, once ready or once stopped; otherwise
    // cancels a waiting retry and either finds the folder installed or starts an install.
    void start(const ModelLock& lock, const std::filesystem::path& root, ModelInstaller::Fetch fetch);
    // Main thread: the program quits. An install that runs ends at its next file or source (the
    // next launch takes it up) and is waited for; none starts any more.
    void stop();

    const State& state() const { return state_; }
    // Called on the main thread after every change of the state.
    std::function<void()> onChange;

private:
    void setState(State state);
    void installFinished(std::exception_ptr failure, const ModelLock& lock, const std::filesystem::path& root,
                         const ModelInstaller::Fetch& fetch);

    MainThread mainThread_;
    State state_;
    bool installing_ = false;
    std::function<void()> cancelRetry_;
    // Last: the install ends before the rest goes.
    WorkerThread worker_{"model-download"};
};

// The launch step that starts the model download, also the status menu's retry: nothing when
// the application carries its models or ships no lock; otherwise `onChange` is installed and
// the downloader started on the lock, the default models root and the standard fetch.
// Main thread only. Gives whether the downloader was started.
bool retryModelDownload(ModelDownloader& downloader, std::function<void()> onChange);

// The status menu's model line for a state: none when the line is hidden.
std::optional<std::string> modelMenuLine(const ModelDownloader::State& state);

}  // namespace tovik
