/*
 * Checks how ParallelRuns::forEach spreads indexed jobs over a list of sessions: how many run at
 * once, in which order they start, what a failure does to the others and which caller tag they
 * see. The sessions are stubs that only say whether they run concurrently, so jobs can block and
 * wake each other instead of computing. Jobs log their progress in a Timeline, and the assertions
 * read it once forEach has returned. KRV_RUN_DEPTH belongs to the whole process, so the tests that
 * set it also unset it.
 */
#include "speech/runtime/inference/ParallelRuns.h"
#include "speech/runtime/platform/PlatformMutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>

using namespace tovik;

namespace {

// Fan-out only reads runsConcurrently; the jobs below never run a graph.
class Session final : public InferenceSession {
public:
    explicit Session(bool concurrent) : concurrent_(concurrent) {}
    using InferenceSession::run;
    std::vector<Tensor> run(const std::map<std::string, Tensor>&, const std::vector<std::string>&,
                            const std::optional<std::string>&) override {
        return {};
    }
    std::optional<int64_t> lastInputDimension(const std::string&) const override { return std::nullopt; }
    bool runsConcurrently() const override { return concurrent_; }

private:
    bool concurrent_;
};

std::vector<std::shared_ptr<InferenceSession>> sessions(size_t count) {
    std::vector<std::shared_ptr<InferenceSession>> list;
    for (size_t i = 0; i < count; ++i) list.push_back(std::make_shared<Session>(true));
    return list;
}

// A log of job starts and ends, and a way for jobs to wait for each other.
struct Timeline {
    // Guards events and ended, which jobs write from different threads.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::set<int64_t> ended;

    void start(int64_t i) { add("start " + std::to_string(i)); }
    // Logs the event and the index under one lock, so a job woken by the index in `ended` also
    // finds the "end" event already in place.
    void end(int64_t i) {
        std::lock_guard guard(lock);
        events.push_back("end " + std::to_string(i));
        ended.insert(i);
        changed.notify_all();
    }
    void add(std::string event) {
        std::lock_guard guard(lock);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    // An event that was never logged gets events.size(), one past the last real position.
    size_t position(const std::string& event) {
        std::lock_guard guard(lock);
        return static_cast<size_t>(std::find(events.begin(), events.end(), event) - events.begin());
    }
};

}  // namespace

TEST(ParallelRuns, DepthComesFromAWholePositiveNumberInTheEnvironment) {
    const Session concurrent(true), single(false);
    const std::pair<const char*, int64_t> cases[] = {
        {"+2", 2}, {"7", 7}, {"2 ", 4}, {"0", 4}, {"-1", 4}, {"four", 4}, {"", 4}, {"+", 4}, {"+-3", 4},
        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 4},
    };
    // The whole string has to parse: "+2" gives 2, but "2 " and "+-3" fall back to 4. The largest
    // int64_t is still taken, and one more falls back too.
    for (const auto& [value, expected] : cases) {
        setenv("KRV_RUN_DEPTH", value, 1);
        EXPECT_EQ(ParallelRuns::depth(concurrent), expected) << "'" << value << "'";
    }
    setenv("KRV_RUN_DEPTH", "x", 1);
    // The same "x" would give 4 for a concurrent session, so the 1 comes from runsConcurrently()
    // being false.
    EXPECT_EQ(ParallelRuns::depth(single), 1);
    // The next test counts on the default depth of 4, which a value left here would change.
    unsetenv("KRV_RUN_DEPTH");
    EXPECT_EQ(ParallelRuns::depth(concurrent), 4);
}

TEST(ParallelRuns, AFullSessionHoldsBackLaterJobsUntilOneOfItsJobsEnds) {
    Timeline timeline;
    int running = 0, most = 0;
    bool fourTogether = false;
    // Sized up front so that each job writes its own element and the vector never reallocates
    // under them.
    std::vector<size_t> endedBeforeStart(10);
    ParallelRuns::forEach(10, sessions(1), [&](int64_t i, const auto&, std::stop_token) {
        {
            std::unique_lock guard(timeline.lock);
            timeline.events.push_back("start " + std::to_string(i));
            endedBeforeStart[static_cast<size_t>(i)] = timeline.ended.size();
            most = std::max(most, ++running);
            if (running == 4) fourTogether = true;
            timeline.changed.notify_all();
            // The first four must be able to run at once; a fan-out that ran fewer would only keep
            // them waiting here until the limit, and `fourTogether` tells.
            if (i < 4) timeline.changed.wait_for(guard, std::chrono::seconds(10), [&] { return fourTogether; });
            // wait_for has taken the lock again by now, so the counter changes under it.
            --running;
        }
        // end() takes the same lock, which is not recursive, so the block above must have released
        // it first.
        timeline.end(i);
    });
    EXPECT_TRUE(fourTogether);
    EXPECT_EQ(most, 4);
    for (size_t i = 0; i < 10; ++i) {
        // Job i may start once i - 3 jobs have ended.
        if (i >= 4) {
            // Job 9 starts after jobs 0 to 8, of which at most three may still be running, so at
            // least 6 have ended.
            EXPECT_GE(endedBeforeStart[i], i - 3) << i;
        }
    }
}

TEST(ParallelRuns, JobsStartInIndexOrderEvenWhenAnotherSessionHasRoom) {
    // One job per session at a time: jobs 0 and 1 fill the two sessions, and job 2 needs the first
    // one again.
    setenv("KRV_RUN_DEPTH", "1", 1);
    Timeline timeline;
    ParallelRuns::forEach(4, sessions(2), [&](int64_t i, const auto&, std::stop_token) {
        timeline.start(i);
        if (i == 0) {
            // Job 1 (the other session) ends first; job 2 still waits for this session.
            std::unique_lock guard(timeline.lock);
            // Job 0 cannot finish before job 1 has ended, so the test gets past this point only if
            // both sessions work at once.
            timeline.changed.wait(guard, [&] { return timeline.ended.count(1) > 0; });
        }
        timeline.end(i);
    });
    unsetenv("KRV_RUN_DEPTH");
    EXPECT_LT(timeline.position("start 1"), timeline.position("end 0"));
    EXPECT_LT(timeline.position("end 0"), timeline.position("start 2"));
    // Session 1 was free once job 1 ended, yet job 3 had to wait for job 2 to start.
    EXPECT_LT(timeline.position("end 0"), timeline.position("start 3"));
}

TEST(ParallelRuns, FirstFailureCancelsAndAwaitsTheRunningJobsAndIsThrown) {
    Timeline timeline;
    try {
        ParallelRuns::forEach(8, sessions(1), [&](int64_t i, const auto&, std::stop_token stop) {
            timeline.start(i);
            if (i == 3) throw std::runtime_error("job 3 failed");
            std::mutex idle;
            std::unique_lock guard(idle);
            // The predicate is always false and nothing notifies, so only a stop request ends this
            // wait. Jobs 0 to 2 therefore stay running until job 3 fails.
            std::condition_variable_any().wait(guard, stop, [] { return false; });
            timeline.add("cancelled " + std::to_string(i));
        });
        FAIL() << "the failure was not thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "job 3 failed");
    }
    std::lock_guard guard(timeline.lock);
    // A multiset because the threads may log in any order, while a repeated event still counts.
    // The "cancelled" entries show that forEach waited for the running jobs, and the lack of
    // "start 4" and later shows that the failure kept new ones from starting.
    EXPECT_EQ(std::multiset<std::string>(timeline.events.begin(), timeline.events.end()),
              (std::multiset<std::string>{"start 0", "start 1", "start 2", "start 3", "cancelled 0", "cancelled 1",
                                          "cancelled 2"}));
}

TEST(ParallelRuns, NoJobsOrNoSessionsRunNothingAndJobsKeepTheCallersTag) {
    int calls = 0;
    ParallelRuns::forEach(0, sessions(2), [&](int64_t, const auto&, std::stop_token) { ++calls; });
    ParallelRuns::forEach(-3, sessions(2), [&](int64_t, const auto&, std::stop_token) { ++calls; });
    ParallelRuns::forEach(5, {}, [&](int64_t, const auto&, std::stop_token) { ++calls; });
    EXPECT_EQ(calls, 0);

    InferenceContext::CallerScope scope("labeller");
    std::mutex lock;
    std::set<std::string> tags;
    ParallelRuns::forEach(6, sessions(3), [&](int64_t, const auto&, std::stop_token) {
        std::lock_guard guard(lock);
        // A job that did not see the caller's tag would add "none" to the set and break the
        // comparison below.
        tags.insert(InferenceContext::caller().value_or("none"));
    });
    EXPECT_EQ(tags, std::set<std::string>{"labeller"});
    PlatformMutex owned;
}
