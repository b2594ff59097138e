/*
 * Tests how the code waits for a synced file, with time and sync state both scripted so that a
 * five minute wait takes no real time. ensureDownloaded sleeps on FakeClock, each completed sleep
 * moves the virtual time on, and FakeSync asks its stateAt function for the state at that moment.
 * The clock is therefore the state shared between the two fakes, and their counters show how often
 * the code slept and asked for a download. The last test checks isFileDownloaded against real
 * files in a temporary directory.
 */
#include "app/files/DownloadWait.h"
#include "app/files/LibraryUtilities.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tovik;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A clock whose sleeps advance virtual time, and a sync service whose state follows that time.
class FakeClock : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() const override { return start + elapsed; }
    // The count goes up first, so cancelAtSleep counts from 1, and a cancelled sleep adds no time.
    // Returning false tells the caller that the wait was cut short.
    bool sleep(std::chrono::steady_clock::duration duration, std::stop_token stop) const override {
        ++sleeps;
        if (cancelAtSleep == sleeps) return false;
        elapsed += duration;
        return !stop.stop_requested();
    }
    double seconds() const { return std::chrono::duration<double>(elapsed).count(); }

    std::chrono::steady_clock::time_point start{};
    mutable std::chrono::steady_clock::duration elapsed{};
    mutable int sleeps = 0;
    // The default of -1 can't match, because sleeps is at least 1 when it is compared.
    int cancelAtSleep = -1;
};

class FakeSync : public DownloadStatusProvider {
public:
    explicit FakeSync(const FakeClock& clock) : clock(clock) {}
    std::optional<ItemDownloadState> state(const fs::path&) const override { return stateAt(clock.seconds()); }
    void startDownloading(const fs::path&) const override { ++requests; }

    // Held by reference so that time added by a sleep shows in the next state. The clock must
    // outlive this object, so tests declare it first.
    const FakeClock& clock;
    // Must be set before the first call to state(): calling an empty std::function throws.
    std::function<std::optional<ItemDownloadState>(double)> stateAt;
    mutable int requests = 0;
};

ItemDownloadState ubiquitous(std::optional<DownloadingStatus> status) { return ItemDownloadState{true, status}; }

}  // namespace

TEST(DownloadWait, PollsEveryHalfSecondUntilGraceCurrentOrDeadline) {
    struct Case {
        const char* name;
        std::function<std::optional<ItemDownloadState>(double)> state;
        double grace;
        bool requireCurrent;
        double limit;
        bool fails;
        int requests;
        int sleeps;
    };
    const auto downloaded = [](double) { return ubiquitous(DownloadingStatus::downloaded); };
    // With a poll every 0.5 s the sleep counts follow from the times: a grace of 5 s gives 10
    // sleeps, a limit of 300 s gives 600, and the poll at 2.5 s is reached after 5.
    const Case cases[] = {
        {"local file: no download, no sleep", [](double) { return ItemDownloadState{}; }, 5, false, 300, false, 0, 0},
        {"an older version is accepted once the grace has passed", downloaded, 5, false, 300, false, 1, 10},
        {"requireCurrent never accepts an older version", downloaded, 5, true, 300, true, 1, 600},
        {"limit 0 fails before the first sleep", downloaded, 5, false, 0, true, 1, 0},
        {"current at 2.2 s is seen at the 2.5 s poll",
         [](double t) { return ubiquitous(t >= 2.2 ? DownloadingStatus::current : DownloadingStatus::notDownloaded); },
         5, true, 300, false, 1, 5},
        {"a state that cannot be read counts as present",
         [](double t) -> std::optional<ItemDownloadState> {
             // At time 0 the file is reported as not downloaded, which triggers the one request.
             // After a single sleep, at 0.5 s, the state is unreadable and the wait ends without
             // an error.
             if (t > 0) return std::nullopt;
             return ubiquitous(DownloadingStatus::notDownloaded);
         },
         5, true, 300, false, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeSync sync(clock);
        sync.stateAt = c.state;
        bool failed = false;
        try {
            ensureDownloaded("/sync/Talk/Talk.m4a", c.grace, c.requireCurrent, c.limit, {}, sync, clock);
        } catch (const DownloadError& error) {
            // A flag rather than EXPECT_THROW, because succeeding and failing cases share this
            // loop.
            failed = true;
            EXPECT_EQ(error.file(), "Talk.m4a");
            EXPECT_EQ(error.message(), "Talk.m4a staat nog in de synchronisatiemap en kon niet worden opgehaald.");
        }
        EXPECT_EQ(failed, c.fails);
        EXPECT_EQ(sync.requests, c.requests);
        EXPECT_EQ(clock.sleeps, c.sleeps);
    }
}

TEST(DownloadWait, CancellationEndsTheWaitWithACancellationError) {
    FakeClock clock;
    // Two sleeps of half a second complete and the third is cut short at 1 s, far below the limit
    // of 300 s, so the error can't come from the deadline.
    clock.cancelAtSleep = 3;
    FakeSync sync(clock);
    sync.stateAt = [](double) { return ubiquitous(DownloadingStatus::notDownloaded); };
    EXPECT_THROW(ensureDownloaded("/sync/a.m4a", 5, false, 300, {}, sync, clock), CancellationError);

    // The real clock's sleep wakes as soon as the caller stops the wait.
    std::stop_source stop;
    // Stopping before the call means no second thread is needed to interrupt the real clock.
    stop.request_stop();
    FakeClock unused;
    FakeSync realSync(unused);
    realSync.stateAt = [](double) { return ubiquitous(DownloadingStatus::notDownloaded); };
    EXPECT_THROW(ensureDownloaded("/sync/a.m4a", 5, false, 300, stop.get_token(), realSync, realWaitClock()),
                 CancellationError);
}

TEST(DownloadWait, FileIsDownloadedOnlyInItsCurrentVersionOrWithoutPlaceholder) {
    tovik::test::TempDir dir;
    tovik::test::writeFile(dir / "Talk.m4a", "audio");
    FakeClock clock;
    FakeSync sync(clock);
    sync.stateAt = [](double) { return ubiquitous(DownloadingStatus::downloaded); };
    // The older version that ensureDownloaded accepts after its grace does not count as downloaded
    // here.
    EXPECT_FALSE(isFileDownloaded(dir / "Talk.m4a", sync));
    sync.stateAt = [](double) { return ubiquitous(DownloadingStatus::current); };
    EXPECT_TRUE(isFileDownloaded(dir / "Talk.m4a", sync));
    // An unreadable state gives the opposite answer from ensureDownloaded, which treats it as
    // present. Code that uses both must not assume that they agree.
    sync.stateAt = [](double) { return std::nullopt; };
    EXPECT_FALSE(isFileDownloaded(dir / "Talk.m4a", sync));
    EXPECT_TRUE(isFileDownloaded(dir / "Talk.m4a"));

    // A true result doesn't prove that the file exists: a missing file without a placeholder also
    // counts as downloaded.
    EXPECT_TRUE(isFileDownloaded(dir / "Gone.m4a"));
    // The placeholder's name is a dot, the full file name and then ".icloud". Its presence alone
    // turns the answer to false.
    tovik::test::writeFile(dir / ".Gone.m4a.icloud", "");
    EXPECT_FALSE(isFileDownloaded(dir / "Gone.m4a"));
}
