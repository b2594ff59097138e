/*
 * Checks that LazyLoader runs its load function on demand and shares the one result, or the
 * failure, through value(). Callers run on std::async threads, while promises hold the load at a
 * chosen point, so the interleavings that matter do not depend on timing. Observers passed to
 * value() hear the current fraction on joining, then rising fractions, then 1.0.
 */
#include "speech/runtime/platform/LazyLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace tovik;

namespace {

// Collects what an observer hears, from any thread.
struct Heard {
    // Needed while a load is still running; the tests read values without it only after the
    // value() calls have returned.
    std::mutex mutex;
    std::vector<double> values;
    // The returned function captures this, so the Heard object must outlive the value() call that
    // uses it.
    LazyLoader<int>::Observer observer() {
        return [this](double x) {
            std::lock_guard lock(mutex);
            values.push_back(x);
        };
    }
};

// A type of its own shows that the load function's exception arrives unchanged.
struct LoadFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

TEST(LazyLoader, ConcurrentCallersShareOneLoadAndLaterCallsReuseTheValue) {
    std::atomic<int> runs{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    LazyLoader<int> loader([&](const auto&) {
        ++runs;
        // Keeps the load unfinished until the second caller has joined; otherwise that caller
        // might merely reuse a finished value.
        released.wait();
        return 7;
    });
    std::promise<void> secondWaiting;
    auto first = std::async(std::launch::async, [&] { return loader.value(); });
    auto second = std::async(std::launch::async, [&] {
        bool told = false;
        return loader.value([&](double) {
            // The observer can be called again, and a second set_value on the same promise would
            // throw.
            if (!told) secondWaiting.set_value();
            told = true;
        });
    });
    secondWaiting.get_future().wait();
    release.set_value();
    EXPECT_EQ(first.get(), 7);
    EXPECT_EQ(second.get(), 7);
    EXPECT_EQ(loader.value(), 7);
    EXPECT_EQ(runs.load(), 1);
}

TEST(LazyLoader, ObserversHearOnlyRisingFractionsThenCompletion) {
    std::promise<void> atFourTenths, goOn;
    std::shared_future<void> proceed = goOn.get_future().share();
    LazyLoader<int> loader([&](const LazyLoader<int>::Reporter& report) {
        report(0.3);
        // Lower than the 0.3 already reported, so no observer hears it; 0.35 after 0.4 is dropped
        // the same way.
        report(0.2);
        report(0.4);
        atFourTenths.set_value();
        proceed.wait();
        report(0.35);
        report(0.6);
        return 1;
    });
    Heard early, late, after;
    auto waiting = std::async(std::launch::async, [&] { return loader.value(early.observer()); });
    atFourTenths.get_future().wait();
    auto joining = std::async(std::launch::async, [&] { return loader.value(late.observer()); });
    // The late observer hears 0.4 at registration, before the load goes on.
    while (true) {
        // The lock ends with each pass of the loop, which lets the observer in to add its value.
        std::lock_guard lock(late.mutex);
        if (!late.values.empty()) break;
    }
    goOn.set_value();
    waiting.get();
    joining.get();
    loader.value(after.observer());

    EXPECT_EQ(late.values, (std::vector<double>{0.4, 0.6, 1.0}));
    // Completion is sent to observers but not stored: fraction() stays at the last report, 0.6,
    // and a caller arriving later hears 0.6 and then 1.0.
    EXPECT_EQ(after.values, (std::vector<double>{0.6, 1.0}));
    EXPECT_EQ(loader.fraction(), 0.6);
    // The first caller registered before its call started the load.
    EXPECT_EQ(early.values, (std::vector<double>{0.0, 0.3, 0.4, 0.6, 1.0}));
}

TEST(LazyLoader, FailedLoadReachesTheCallerAndTheNextCallStartsAfresh) {
    int runs = 0;
    LazyLoader<int> loader([&](const LazyLoader<int>::Reporter& report) {
        if (++runs == 1) {
            report(0.7);
            throw LoadFailed("disk gone");
        }
        report(0.2);
        return 3;
    });
    EXPECT_THROW(loader.value(), LoadFailed);
    // A failure leaves the fraction where it was; only the next load starts again from 0.
    EXPECT_EQ(loader.fraction(), 0.7);
    Heard heard;
    EXPECT_EQ(loader.value(heard.observer()), 3);
    EXPECT_EQ(runs, 2);
    // The retry's first report is compared with 0, not with the failed load's 0.7.
    EXPECT_EQ(heard.values.back(), 1.0);
    // What the observer hears on joining is left open, so the test looks only for 0.2 and the
    // final 1.0.
    EXPECT_NE(std::find(heard.values.begin(), heard.values.end(), 0.2), heard.values.end());
}
