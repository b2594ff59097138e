/*
 * Drives ModelDownloader against the loopback servers while the test itself acts as the main
 * thread. Jobs posted by the downloader collect in a queue and run when a test calls settles(), so
 * the reported states come in an order that can be compared exactly. Retry timers are merely
 * recorded; a test fires one by calling its job, without waiting for the delay. The last tests
 * also check the menu texts and the launch step that decides whether a download starts at all.
 */
#include "app/models/ModelDownloader.h"
#include "tests/app/models/InstallerRig.h"
#include "tests/support/AppRig.h"

#include <chrono>
#include <condition_variable>
#include <deque>

namespace tovik {
namespace {

using State = ModelDownloader::State;
using namespace std::chrono_literals;

// The main thread as the test runs it: posted jobs wait in a queue, timers wait to be fired.
class TestMainThread {
public:
    // Cancelling only sets the flag. The job stays callable, so a test has to look at cancelled
    // itself.
    struct Timer {
        std::chrono::seconds delay;
        std::function<void()> job;
        bool cancelled = false;
    };

    // Both functions keep a pointer to this object, which therefore has to stay in place and
    // outlive whatever uses them. Posting takes the lock and may happen on any thread; after()
    // takes none and belongs on the test's thread.
    MainThread thread() {
        MainThread main;
        main.post = [this](std::function<void()> job) {
            std::lock_guard guard(lock_);
            jobs_.push_back(std::move(job));
            posted_.notify_all();
        };
        main.after = [this](std::chrono::seconds delay, std::function<void()> job) {
            // The list and the returned cancel function share the timer, so cancelling works
            // however the list has changed since.
            auto timer = std::make_shared<Timer>(Timer{delay, std::move(job)});
            timers.push_back(timer);
            return std::function<void()>([timer] { timer->cancelled = true; });
        };
        return main;
    }

    // Runs posted jobs until `done` holds; at most 20 s.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // The condition is looked at between jobs, on the calling thread. If it holds already, no
        // job runs and the queue stays as it is.
        while (!done()) {
            std::unique_lock guard(lock_);
            // Gives false when the queue is still empty at the deadline, which ends the wait for a
            // condition that never comes.
            if (!posted_.wait_until(guard, deadline, [&] { return !jobs_.empty(); })) return false;
            // The job is taken out and the lock released before it runs: a job that posts another
            // one would otherwise block forever on the same mutex.
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            guard.unlock();
            job();
        }
        return true;
    }

    // Keeps timers in the order they were set, fired and cancelled ones included, so an index
    // stays valid through a test.
    std::vector<std::shared_ptr<Timer>> timers;

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> jobs_;
};

// The order of members counts: main is built before the downloader that points to it, and
// destroyed after it.
struct DownloaderRig : test::InstallerRig {
    TestMainThread main;
    std::shared_ptr<ModelDownloader> downloader = std::make_shared<ModelDownloader>(main.thread());
    std::vector<State> changes;

    void SetUp() override {
        InstallerRig::SetUp();
        downloader->onChange = [this] { changes.push_back(downloader->state()); };
    }
    void start() { downloader->start(lock, root.path(), &ModelInstaller::fetch); }
    // A ready or failed state left by an earlier run also counts as settled. The step before must
    // already have moved the state on, or this returns at once.
    bool settles() {
        return main.runUntil([&] {
            const auto kind = downloader->state().kind;
            return kind == State::Kind::ready || kind == State::Kind::failed;
        });
    }
};

// The state is ready right after start(), without a single queued job being run.
TEST_F(DownloaderRig, InstalledFolderIsReadyAtOnce) {
    ModelInstaller::install(lock, root.path(), &ModelInstaller::fetch, {});
    start();
    EXPECT_EQ(changes, std::vector<State>{State::ready()});
    // Even with the files gone, a second start() reports nothing new: once ready, the downloader
    // stays ready.
    std::filesystem::remove_all(root / "sayo");
    start();
    EXPECT_EQ(changes, std::vector<State>{State::ready()});
}

// One failure is followed through both ways out: the timer's retry, which fails again, and a
// start() by hand, which succeeds because the hub has recovered.
TEST_F(DownloaderRig, FailureRetriesAfterItsDelayAndAManualRetryCancelsTheWait) {
    const auto& meta = entry("sayo/meta.json");
    serve(hub, hubTarget(meta), 404, "");
    start();
    ASSERT_TRUE(settles());
    EXPECT_EQ(downloader->state(), State::failed("HTTP 404 for meta.json"));
    EXPECT_EQ(changes.front(), State::downloading(0));
    ASSERT_EQ(main.timers.size(), 1u);
    EXPECT_EQ(main.timers[0]->delay, 120s);

    // The clock's retry: a second failure with the same message still reports every step.
    changes.clear();
    // Stands in for the 120 s passing. The state goes back to downloading first, so the repeated
    // failure is a change again and gets reported.
    main.timers[0]->job();
    ASSERT_TRUE(settles());
    EXPECT_EQ(changes.front(), State::downloading(0));
    EXPECT_EQ(changes.back(), State::failed("HTTP 404 for meta.json"));
    ASSERT_EQ(main.timers.size(), 2u);

    // The menu's retry before the delay: the waiting retry is cancelled.
    serveFromHub();
    start();
    // Checked before any queued job runs, so the cancelling has to happen within start() itself.
    EXPECT_TRUE(main.timers[1]->cancelled);
    ASSERT_TRUE(settles());
    EXPECT_EQ(downloader->state(), State::ready());
    EXPECT_TRUE(ModelInstaller::isInstalled(lock, root.path()));
    EXPECT_EQ(modelMenuLine(downloader->state()), std::nullopt);
}

TEST_F(DownloaderRig, StartDuringAnInstallStartsNoSecondOne) {
    const auto& model = entry("sayo/encoder.mlmodelc/model.pt");
    // The half second keeps the first install busy while the second start() comes in.
    hub.setRoute(hubTarget(model), {{"body", contents.at(model.relativeLocation())}, {"delay", 0.5}});
    start();
    start();
    ASSERT_TRUE(settles());
    EXPECT_EQ(downloader->state(), State::ready());
    EXPECT_EQ(hub.count(hubTarget(model)), 1u);
}

// Quitting stops an install at its next file and waits for it: the folder is left for the next
// launch, and nothing starts any more.
TEST_F(DownloaderRig, StopEndsTheInstallAtItsNextFileAndStartsNoOther) {
    const auto& first = lock.files.front();
    hub.setRoute(hubTarget(first), {{"body", contents.at(first.relativeLocation())}, {"delay", 0.5}});
    start();
    // Stopping before the request has arrived could end the install without any fetch; waiting for
    // it puts the stop in the middle of the first file.
    ASSERT_TRUE(test::waitUntil([&] { return hub.count(hubTarget(first)) == 1; }));
    downloader->stop();
    EXPECT_FALSE(ModelInstaller::isInstalled(lock, root.path()));
    // The state still has to leave downloading after the stop, so the queue is run once more.
    ASSERT_TRUE(settles());
    EXPECT_EQ(downloader->state().kind, State::Kind::failed);
    const size_t requests = hub.requests().size();
    start();
    EXPECT_EQ(hub.requests().size(), requests) << "a stopped downloader fetches nothing";
    EXPECT_EQ(downloader->state().kind, State::Kind::failed);
}

TEST_F(DownloaderRig, OnlyChangesOfTheWholePercentageReachTheMainThread) {
    // 1990 bytes plus the 10 of {"meta":1} make a round total of 2000, so one percent is 20 bytes.
    // The lock has to be rebuilt for the new size.
    contents["sayo/encoder.mlmodelc/model.pt"] = std::string(1990, 'e');
    InstallerRig::SetUp();
    const double total = static_cast<double>(lock.totalSize());  // 2000 bytes
    // 0.4 %, 0.9 % and 1.2 % of the lock arrive while the first file downloads.
    const std::vector<int64_t> received = {8, 18, 24};
    // Takes the place of the real fetch: it reports the chosen byte counts, writes the file into
    // the folder it was given and returns the path for the installer to pick up.
    const auto scripted = [&](const ModelLock::File& file, const std::filesystem::path& folder,
                              const ModelInstaller::ByteProgress& progress, std::stop_token) {
        if (file.path == "encoder.mlmodelc/model.pt") {
            for (int64_t bytes : received) progress(bytes);
        }
        // "encoder.mlmodelc/model.pt" becomes "fetched-model.pt". Without a slash rfind gives
        // npos, and adding 1 wraps to 0, so "meta.json" is kept whole.
        const auto path = folder / ("fetched-" + file.path.substr(file.path.rfind('/') + 1));
        test::writeFile(path, contents.at(file.relativeLocation()));
        return path;
    };
    downloader->start(lock, root.path(), scripted);
    ASSERT_TRUE(settles());
    // The first count, 8 of 2000, is passed on. 18 is dropped, since 0.9 % is still the same whole
    // 0 %; 24 gives 1 %. The finished first file gives 1990 of 2000, or 99 %, and the second one
    // 100 %.
    EXPECT_EQ(changes, (std::vector<State>{State::downloading(0), State::downloading(8 / total),
                                           State::downloading(24 / total), State::downloading(1990 / total),
                                           State::downloading(1.0), State::ready()}));
    // Cut off, not rounded: 42.7 % shows as 42%.
    EXPECT_EQ(modelMenuLine(State::downloading(0.427)), "Spraakmodellen downloaden… 42%");
    EXPECT_EQ(modelMenuLine(State::failed("x")), "Spraakmodellen niet gedownload. Probeer opnieuw");
}

TEST_F(DownloaderRig, LaunchStepStartsOnlyWithoutCarriedModelsAndWithALock) {
    test::TempDir home;
    test::TempDir resources;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("TOVIK_RESOURCES", resources.path().c_str(), 1);
    int calls = 0;
    // The resources folder is empty, so there is no lock to install from.
    EXPECT_FALSE(retryModelDownload(*downloader, [&] { ++calls; }));

    nlohmann::json document;
    for (const auto& file : lock.files) {
        document[file.model]["repo"] = file.repo;
        document[file.model]["commit"] = file.commit;
        document[file.model]["files"][file.path] = {{"size", file.size}, {"sha256", file.sha256}};
    }
    test::writeFile(resources / "models.lock.json", document.dump());
    // Now there is a lock, but the resources carry the models themselves, so no download is
    // needed.
    std::filesystem::create_directories(resources / "Models/sayo");
    test::writeFile(resources / "Models/sayo/meta.json", "{}");
    EXPECT_FALSE(retryModelDownload(*downloader, [&] { ++calls; }));

    std::filesystem::remove_all(resources / "Models");
    EXPECT_TRUE(retryModelDownload(*downloader, [&] { ++calls; }));
    ASSERT_TRUE(settles());
    EXPECT_EQ(downloader->state(), State::ready());
    // The callback must have run by now; how often is left open.
    EXPECT_GT(calls, 0);
    // The models folder follows from HOME, which is why the test points HOME at a temporary
    // folder.
    EXPECT_TRUE(ModelInstaller::isInstalled(lock, home / "Music/Tovik/.models"));
    ::unsetenv("TOVIK_RESOURCES");
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tovik
