// The application's transcription jobs, run one at a time on a worker thread: the pump, the
// status line with its model-loading estimate, and the end of each job (the finished line or an
// alert). Everything but the transcription itself runs on the application's main thread, which
// the host provides; the queue has no window or menu of its own.
#pragma once

#include "app/threads/WorkerThread.h"
#include "app/transcription/Transcriber.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace tovik {

struct TranscriptionJob {
    std::filesystem::path audio;
    std::optional<std::filesystem::path> directory;  // none: beside the audio
    bool ownRecording = false;                       // the channel run
    bool automatic = false;                          // queued by a finished recording

    bool operator==(const TranscriptionJob&) const = default;
};

// What the application gives the queue.
class TranscriptionHost {
public:
    virtual ~TranscriptionHost() = default;
    // Runs `task` on the main thread, after what is already posted. Called from any thread.
    virtual void post(std::function<void()> task) = 0;
    // Brings the application to the front and shows a modal alert; returns once it is closed.
    virtual void alert(const std::string& message, const std::string& informative) = 0;
    // The queue's state changed: show its lines (transcribing() and the status getters below)
    // wherever the application shows them.
    virtual void refreshStatus() = 0;
    // A transcript was written: the library rescans.
    virtual void transcriptWritten(const std::filesystem::path& jsonFile) = 0;
    // The repeating 0.5 s timer whose ticks call TranscriptionQueue::updateLoadingProgress().
    virtual void startLoadingTimer() = 0;
    virtual void stopLoadingTimer() = 0;
    // The library folder whose direct files are titled by their own name (see recordingTitle).
    virtual std::filesystem::path libraryRoot() = 0;
};

// Runs one job's transcription (on a worker thread) and gives the written Markdown file; once
// `stop` is requested it ends soon with TranscriptionStopped, writing nothing.
using TranscribeJob = std::function<std::filesystem::path(
    const TranscriptionJob& job, const Transcriber::StatusCallback& progress, std::stop_token stop)>;

class TranscriptionQueue {
public:
    using Clock = std::chrono::steady_clock;

    // `modelsFolder` is checked for the recogniser's files before each job starts.
    TranscriptionQueue(TranscriptionHost& host, std::filesystem::path modelsFolder, TranscribeJob transcribe,
                       std::function<Clock::time_point()> now = Clock::now);
    // Stops, as stop() does.
    ~TranscriptionQueue();
    TranscriptionQueue(const TranscriptionQueue&) = delete;
    TranscriptionQueue& operator=(const TranscriptionQueue&) = delete;

    // Main thread, as all below: appends a job and runs the pump. A job for an audio file that is
    // queued or being transcribed already is dropped.
    void enqueue(TranscriptionJob job);
    // The main window's request for a recording (always a local file here): queued beside the
    // audio, as an own recording when it is one.
    void requestTranscription(const std::filesystem::path& audio);
    // The pump: starts the next job when none runs.
    void runNextTranscription();
    // One tick of the loading timer.
    void updateLoadingProgress();
    // The program quits: the queued jobs are dropped, a running transcription is stopped at its
    // next step and waited for, and nothing starts any more. Their recordings stay due, so the
    // next launch transcribes them again.
    void stop();

    const std::deque<TranscriptionJob>& jobs() const { return queue_; }
    const std::optional<std::filesystem::path>& transcribing() const { return transcribing_; }
    const std::string& transcriptionStatus() const { return status_; }
    const std::optional<std::string>& transcriptionHint() const { return hint_; }
    const std::optional<double>& transcriptionFraction() const { return fraction_; }
    const std::optional<std::filesystem::path>& lastTranscript() const { return lastTranscript_; }
    // The finished line: its title and the transcript it opens.
    const std::optional<std::pair<std::string, std::filesystem::path>>& done() const { return done_; }
    void clearDone();

private:
    struct Loading {
        Clock::time_point since;
        Transcriber::Model model = Transcriber::Model::speech;
        bool firstTime = false;
        double expected = 0;
    };
    struct Outcome;

    void run(const TranscriptionJob& job, const std::stop_token& stop);
    void showTranscriptionProgress(const Transcriber::Status& status);
    void finishTranscription(const std::filesystem::path& audio, const std::shared_ptr<Outcome>& outcome);
    void endLoading();
    void refresh();

    TranscriptionHost& host_;
    const std::filesystem::path modelsFolder_;
    TranscribeJob transcribe_;
    std::function<Clock::time_point()> now_;

    std::deque<TranscriptionJob> queue_;
    std::optional<std::filesystem::path> transcribing_;
    std::string status_;
    std::optional<std::string> hint_;
    std::optional<double> fraction_;
    std::optional<Loading> loading_;
    std::optional<std::filesystem::path> lastTranscript_;
    std::optional<std::pair<std::string, std::filesystem::path>> done_;
    // Shared with tasks posted from the worker: cleared when the queue stops.
    std::shared_ptr<TranscriptionQueue*> self_;
    // Last: a transcription ends before what it uses goes.
    WorkerThread worker_{"transcription"};
};

// The estimated percentage of a model load: 95 without an expected time, else elapsed over
// expected, rounded, within 0 ... 95.
int loadingPercent(double elapsed, double expected);

// The display title of a recording's file: its name without extension when it lies directly in
// the library root, else the name of its folder.
std::string recordingTitle(const std::filesystem::path& file, const std::filesystem::path& libraryRoot);

}  // namespace tovik
