#include "app/files/RecordingSidecar.h"
#include "app/transcription/TranscriptionQueue.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Status = Transcriber::Status;

// The application's side: a main thread that is the test's own, alerts and timers noted.
class TestHost final : public TranscriptionHost {
public:
    std::vector<std::pair<std::string, std::string>> alerts;
    std::vector<fs::path> written;
    // Called from inside alert(), so a test can look at the queue at the very moment an alert is
    // up.
    std::function<void()> onAlert;
    // Follows the latest start or stop call. No real timer runs, so a test calls
    // updateLoadingProgress itself where a tick would come.
    bool timerRunning = false;
    fs::path root = "/library";

    void post(std::function<void()> task) override {
        // Jobs report from another thread than the one in runUntil, so the deque is changed under
        // the mutex. The task is stored here and runs later.
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
    }
    void alert(const std::string& message, const std::string& informative) override {
        alerts.emplace_back(message, informative);
        if (onAlert) onAlert();
    }
    void refreshStatus() override {}
    void transcriptWritten(const fs::path& json) override { written.push_back(json); }
    void startLoadingTimer() override { timerRunning = true; }
    void stopLoadingTimer() override { timerRunning = false; }
    fs::path libraryRoot() override { return root; }

    // Runs posted tasks on this thread until `done` holds; false after five seconds.
    bool runUntil(const std::function<bool()>& done) {
        // Fixed once for the whole loop: the five seconds cover all tasks together, not each wait.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // The condition is looked at before each task, so the loop ends right after the task that
        // makes it true and leaves later tasks queued. If it holds at the start, nothing runs at
        // all.
        while (!done()) {
            std::unique_lock lock(mutex_);
            // The predicate covers a task that was posted before the wait began as well as a
            // wake-up without one.
            if (!posted_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return false;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // Unlocked before the task runs, because the task may post another one, and post()
            // takes this same mutex, which one thread cannot lock twice.
            lock.unlock();
            task();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

// A models folder that holds the recogniser's files, empty: the queue only looks for them.
fs::path makeModelsFolder(const fs::path& folder) {
    fs::create_directories(folder / "sayo");
    // The names come from the transcriber itself, so the folder stays complete when its list of
    // files changes.
    for (const std::string& file : Transcriber::recogniserFiles()) test::writeFile(folder / "sayo" / file, "");
    return folder;
}

// job("a") is /library/a/a.wav, marked as an own recording. The audio need not exist, because the
// rig's job does not open it.
TranscriptionJob job(const std::string& name) { return {fs::path("/library") / name / (name + ".wav"), {}, true}; }

struct QueueRig {
    test::TempDir dir;
    fs::path models = makeModelsFolder(dir / "models");
    TestHost host;
    std::mutex mutex;
    std::vector<std::string> started;
    // Jobs now inside the rig's function; its highest value is kept in mostRunning, which shows
    // whether two ever overlapped.
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::promise<void> release;
    // Shared, so that each job can wait on it. Once the promise is set it stays ready, and later
    // jobs pass straight through.
    std::shared_future<void> released = release.get_future().share();
    // What a job does after its release. Left empty, the job succeeds at once; an exception thrown
    // from it makes the job fail.
    std::function<void(const TranscriptionJob&, const Transcriber::StatusCallback&)> body;
    // The queue's idea of now. It stands still until a test adds to it, which makes the loading
    // estimate independent of real time.
    std::chrono::steady_clock::time_point clock{};
    // Filled together with started, so the same index speaks of the same job.
    std::vector<bool> own;
    std::stop_token stopping;  // the running job's

    // Declared last on purpose: its callbacks use the members above, so these must be built before
    // the queue and outlive it. Members are destroyed in reverse order, so the queue goes first.
    TranscriptionQueue queue{host, models,
                             [this](const TranscriptionJob& j, const Transcriber::StatusCallback& progress,
                                    std::stop_token stop) {
                                 const int now = ++running;
                                 mostRunning = std::max(mostRunning.load(), now);
                                 {
                                     // The lock ends before the wait below; held across it,
                                     // startedCount() would block for as long as the job does.
                                     std::lock_guard lock(mutex);
                                     started.push_back(j.audio.stem().string());
                                     own.push_back(j.ownRecording);
                                     stopping = stop;
                                 }
                                 released.wait();
                                 if (body) body(j, progress);
                                 --running;
                                 // The job gives the path of the Markdown file, while
                                 // lastTranscript() is expected to name the .json beside it.
                                 return fs::path(j.audio).replace_extension("md");
                             },
                             [this] { return clock; }};

    // How many jobs have started, read while a job may be starting on the queue's thread.
    size_t startedCount() {
        std::lock_guard lock(mutex);
        return started.size();
    }
};

TEST(TranscriptionQueue, JobsRunOneAtATimeInTheOrderQueued) {
    QueueRig rig;
    rig.queue.enqueue(job("a"));
    rig.queue.requestTranscription("/library/2025-03-14_09-30/2025-03-14_09-30.wav");
    rig.queue.requestTranscription("/library/c/c.wav");
    // No posted task has run yet, so the first job became the running one inside enqueue itself.
    EXPECT_EQ(rig.queue.transcribing(), job("a").audio);
    EXPECT_EQ(rig.queue.transcriptionStatus(), "Transcriberen…");
    // The running job is not counted: three were asked for, and two wait.
    EXPECT_EQ(rig.queue.jobs().size(), 2u);
    rig.release.set_value();
    ASSERT_TRUE(rig.host.runUntil([&] { return rig.host.written.size() == 3; }));
    EXPECT_EQ(rig.started, (std::vector<std::string>{"a", "2025-03-14_09-30", "c"}));
    EXPECT_EQ(rig.own, (std::vector<bool>{true, true, false})) << "a date name is an own recording";
    EXPECT_EQ(rig.mostRunning, 1);
    // runUntil stopped right after the task that noted the third transcript, so by the end of that
    // task the running state has to be gone.
    EXPECT_FALSE(rig.queue.transcribing());
    EXPECT_EQ(rig.queue.lastTranscript(), fs::path("/library/c/c.json"));
    ASSERT_TRUE(rig.queue.done());
    EXPECT_EQ(rig.queue.done()->first, "Transcript klaar: c") << "a recording in its own folder is titled by it";
    EXPECT_TRUE(rig.host.alerts.empty());
}

TEST(TranscriptionQueue, AFileAlreadyQueuedOrRunningIsNotQueuedAgain) {
    QueueRig rig;
    rig.queue.enqueue(job("a"));
    rig.queue.enqueue(job("b"));
    // The running file, the queued one by another spelling of its path, and both by other requests.
    rig.queue.enqueue(job("a"));
    rig.queue.enqueue({"/library/b/../b/./b.wav", {}, false, true});
    rig.queue.requestTranscription(job("b").audio);
    rig.queue.requestTranscription(job("a").audio);
    // After six requests only b waits; a is running and so is not in this list.
    EXPECT_EQ(rig.queue.jobs().size(), 1u);
    rig.release.set_value();
    ASSERT_TRUE(rig.host.runUntil([&] { return rig.host.written.size() == 2; }));
    EXPECT_EQ(rig.started, (std::vector<std::string>{"a", "b"}));

    // Once its transcription ended, a file can be asked for again.
    rig.queue.enqueue(job("a"));
    ASSERT_TRUE(rig.host.runUntil([&] { return rig.host.written.size() == 3; }));
    EXPECT_EQ(rig.started, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(TranscriptionQueue, AMissingRecogniserFileEmptiesTheQueueWithOneAlert) {
    QueueRig rig;
    for (const char* name : {"a", "b", "c", "d"}) rig.queue.enqueue(job(name));
    // The first job was taken up with the folder complete and is held by the rig, so the file is
    // gone by the time the queue turns to b.
    fs::rename(rig.models / "sayo" / "mel.mlmodelc", rig.dir / "mel.mlmodelc");
    rig.release.set_value();
    ASSERT_TRUE(rig.host.runUntil([&] { return !rig.queue.transcribing(); }));
    ASSERT_EQ(rig.host.alerts.size(), 1u);
    EXPECT_EQ(rig.host.alerts[0].first, "Geen transcriptie");
    EXPECT_EQ(rig.host.alerts[0].second, Transcriber::missingModelsMessage(rig.models));
    EXPECT_TRUE(rig.queue.jobs().empty());
    // With the file back in place, only an emptied queue explains why the next call starts
    // nothing.
    fs::rename(rig.dir / "mel.mlmodelc", rig.models / "sayo" / "mel.mlmodelc");
    rig.queue.runNextTranscription();
    EXPECT_FALSE(rig.queue.transcribing()) << "the dropped jobs do not come back";
    EXPECT_EQ(rig.started, (std::vector<std::string>{"a"}));
}

TEST(TranscriptionQueue, AFailedJobAlertsBeforeTheNextStarts) {
    QueueRig rig;
    rig.body = [](const TranscriptionJob& j, const Transcriber::StatusCallback&) {
        // The text of the exception returns in the alert, after the name of the audio file and a
        // colon.
        if (j.audio.stem() == "a") throw std::runtime_error("Kan a.wav niet lezen als audio.");
    };
    rig.host.onAlert = [&] {
        EXPECT_FALSE(rig.queue.transcribing()) << "the failed job left no running state";
        EXPECT_EQ(rig.startedCount(), 1u) << "the next job waits for the alert";
    };
    rig.queue.enqueue(job("a"));
    rig.queue.enqueue(job("b"));
    rig.release.set_value();
    // The failed job writes nothing, so the one transcript waited for is that of b.
    ASSERT_TRUE(rig.host.runUntil([&] { return rig.host.written.size() == 1; }));
    ASSERT_EQ(rig.host.alerts.size(), 1u);
    EXPECT_EQ(rig.host.alerts[0], std::make_pair(std::string("Transcriberen mislukt"),
                                                 std::string("a.wav: Kan a.wav niet lezen als audio.")));
}

// A recording whose automatic transcription was due stops being due once its job ran, made or
// failed: a later launch does not take it up again by itself.
TEST(TranscriptionQueue, ARunJobIsNoLongerDueMadeOrFailed) {
    QueueRig rig;
    const fs::path made = rig.dir / "lib" / "Made", failed = rig.dir / "lib" / "Failed";
    for (const fs::path& folder : {made, failed}) {
        // The sidecar starts with a date of its own, so that the last check can show that clearing
        // the mark left the rest of the file alone.
        test::writeFileInNewFolders(folder / ".tovik.json", R"({"created": "2025-03-14T09:26:53Z", "markers": []})");
        ASSERT_TRUE(writeSidecarTranscriptionDue(folder, true));
        ASSERT_TRUE(sidecarTranscriptionDue(folder));
    }
    rig.body = [](const TranscriptionJob& j, const Transcriber::StatusCallback&) {
        if (j.audio.stem() == "Failed") throw std::runtime_error("Kan Failed.m4a niet lezen als audio.");
    };
    rig.queue.enqueue({made / "Made.m4a", {}, true, true});
    rig.queue.enqueue({failed / "Failed.m4a", {}, true, true});
    rig.release.set_value();
    // Both conditions are needed: nothing is transcribing between two jobs either, so the second
    // test alone could hold right after the first job.
    ASSERT_TRUE(rig.host.runUntil([&] { return rig.startedCount() == 2 && !rig.queue.transcribing(); }));
    EXPECT_FALSE(sidecarTranscriptionDue(made));
    EXPECT_FALSE(sidecarTranscriptionDue(failed));
    EXPECT_NE(test::readFile(made / ".tovik.json").find("2025-03-14T09:26:53Z"), std::string::npos);
}

// Quitting stops the running job at its next report and drops the queued ones; nothing of theirs
// is reported and the recording stays due for the next launch.
TEST(TranscriptionQueue, StopEndsTheRunningJobAtItsNextReportAndLeavesItDue) {
    QueueRig rig;
    const fs::path due = rig.dir / "lib" / "Due";
    test::writeFileInNewFolders(due / ".tovik.json", R"({"created": "2025-03-14T09:26:53Z", "markers": []})");
    ASSERT_TRUE(writeSidecarTranscriptionDue(due, true));
    // Set after the first report, so that stop() surely comes while the job is between two
    // reports.
    std::promise<void> reporting;
    std::atomic<bool> wentOn = false;
    rig.body = [&](const TranscriptionJob&, const Transcriber::StatusCallback& progress) {
        progress(Status::transcribing(0.25));
        reporting.set_value();
        std::stop_token stop;
        {
            // The rig stores the token under this mutex. The copy lets the job wait on it without
            // holding the lock.
            std::lock_guard lock(rig.mutex);
            stop = rig.stopping;
        }
        std::mutex mutex;
        std::condition_variable_any changed;
        std::unique_lock lock(mutex);
        // The predicate is never true, so only the stop request ends this wait. It takes
        // condition_variable_any, since the plain condition_variable has no wait that accepts a
        // stop token.
        changed.wait(lock, stop, [] { return false; });
        // This call is expected not to return: the report leaves the job's function, and the line
        // after it is not reached.
        progress(Status::transcribing(0.5));
        wentOn = true;
    };
    rig.queue.enqueue({due / "Due.m4a", {}, true, true});
    rig.queue.enqueue(job("b"));
    rig.release.set_value();
    reporting.get_future().wait();
    rig.queue.stop();
    EXPECT_FALSE(wentOn) << "the report after the stop ended the job";
    EXPECT_TRUE(sidecarTranscriptionDue(due));
    EXPECT_TRUE(rig.queue.jobs().empty());
    rig.queue.enqueue(job("c"));
    EXPECT_TRUE(rig.queue.jobs().empty()) << "a stopped queue takes nothing";
    EXPECT_EQ(rig.started, (std::vector<std::string>{"Due"}));
    EXPECT_TRUE(rig.host.alerts.empty());
    EXPECT_TRUE(rig.host.written.empty());
}

TEST(TranscriptionQueue, LoadingEstimateThenProgress) {
    QueueRig rig;
    std::promise<void> loaded;
    std::promise<void> shown;
    // Runs on the queue's thread. The two promises hold the job in its loading state while the
    // test moves the clock.
    rig.body = [&](const TranscriptionJob&, const Transcriber::StatusCallback& progress) {
        progress(Status::loading(Transcriber::Model::speech, true, 5));
        loaded.set_value();
        shown.get_future().wait();
        progress(Status::transcribing(0));
        progress(Status::transcribing(0.425));
    };
    rig.queue.enqueue(job("a"));
    rig.release.set_value();
    loaded.get_future().wait();
    // The report was made on the other thread, but its effect is a posted task, so the timer
    // starts only once that task runs here.
    ASSERT_TRUE(rig.host.runUntil([&] { return rig.host.timerRunning; }));
    rig.clock += 500ms;
    rig.queue.updateLoadingProgress();
    EXPECT_EQ(rig.queue.transcriptionStatus(), "Transcriberen…") << "nothing new in the first second";
    // Now 2.5 s after the start, of the 5 s reported as expected: 50%.
    rig.clock += 2s;
    rig.queue.updateLoadingProgress();
    EXPECT_EQ(rig.queue.transcriptionStatus(), "Spraakmodel voorbereiden… 50%");
    EXPECT_EQ(rig.queue.transcriptionHint(),
              "Alleen de eerste keer na installeren of bijwerken: dit duurt ongeveer een minuut.");
    // 62.5 s of an expected 5 s is far past the end; the estimate stops at 95% until the model
    // reports that it is ready.
    rig.clock += 60s;
    rig.queue.updateLoadingProgress();
    EXPECT_EQ(rig.queue.transcriptionStatus(), "Spraakmodel voorbereiden… 95%");
    shown.set_value();
    ASSERT_TRUE(rig.host.runUntil([&] { return rig.queue.transcriptionFraction() == 0.425; }));
    // 42.5% is shown as 43%, so halves round up.
    EXPECT_EQ(rig.queue.transcriptionStatus(), "Transcriberen… 43%");
    EXPECT_FALSE(rig.queue.transcriptionHint());
    EXPECT_FALSE(rig.host.timerRunning);
    ASSERT_TRUE(rig.host.runUntil([&] { return !rig.queue.transcribing(); }));
    EXPECT_EQ(rig.queue.transcriptionStatus(), "");
}

TEST(TranscriptionQueue, LoadingPercent) {
    struct Case {
        double elapsed, expected;
        int percent;
    };
    // An expected time of zero or less gives no ratio and shows the ceiling of 95. Otherwise the
    // ratio is kept between 0 and 95: 30 of 20 would be 150 and gives 95, -1 of 5 gives 0, and
    // 0.125 of 1 is 12.5, rounded to 13.
    for (const Case& c : {Case{1, 0, 95}, Case{1, -3, 95}, Case{2.5, 5, 50}, Case{-1, 5, 0}, Case{30, 20, 95},
                          Case{0.125, 1, 13}})
        EXPECT_EQ(loadingPercent(c.elapsed, c.expected), c.percent) << c.elapsed << " of " << c.expected;
}

TEST(TranscriptionQueue, RecordingTitleByFolder) {
    // A file directly in the library root takes its own name as title, not that of the root
    // folder.
    EXPECT_EQ(recordingTitle("/library/Interview.json", "/library"), "Interview");
    EXPECT_EQ(recordingTitle("/library/2025-03-14_09-30/2025-03-14_09-30.json", "/library"), "2025-03-14_09-30");
}

}  // namespace
}  // namespace tovik
