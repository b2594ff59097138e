#include "app/threads/HandOff.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

namespace tovik {
namespace {

// Runs the main thread's event loop until something on it quits `loop`; the timer only keeps a
// lost continuation from hanging the suite.
void runUntilQuit(QEventLoop& loop) {
    QTimer::singleShot(60000, &loop, [&loop] {
        ADD_FAILURE() << "the main thread was never reached";
        loop.quit();
    });
    loop.exec();
}

// A main thread with its application object, a pool, an object that asks for work and a loop.
struct MainThread {
    int argc = 0;
    QCoreApplication application{argc, nullptr};
    QThreadPool pool;
    QObject owner;
    QEventLoop loop;
};

TEST(HandOff, TheContinuationRunsOnTheMainThreadAfterTheWorkAndReceivesItsResult) {
    MainThread rig;
    QEventLoop& loop = rig.loop;
    // Plain memory written by the worker and read by the continuation: a thread-sanitizer build
    // reports it unless the hand-off orders the two.
    auto written = std::make_shared<std::string>();
    QThread* workThread = nullptr;
    QThread* continuationThread = nullptr;
    std::string received;
    runInBackground(
        rig.pool, &rig.owner,
        [written, &workThread] {
            workThread = QThread::currentThread();
            *written = "written by the work";
            return std::string("result");
        },
        [&, written](std::string result) {
            continuationThread = QThread::currentThread();
            received = result + ", " + *written;
            loop.quit();
        });
    runUntilQuit(loop);
    EXPECT_NE(workThread, rig.application.thread());
    EXPECT_EQ(continuationThread, rig.application.thread());
    EXPECT_EQ(received, "result, written by the work");
}

// Writes plain memory when the last copy of it goes.
struct ReleaseNote {
    explicit ReleaseNote(std::string* note) : note(note) {}
    std::string* note;
    ~ReleaseNote() { *note = "released"; }
};

TEST(HandOff, WhatTheWorkCapturedIsReleasedBeforeTheContinuationRuns) {
    MainThread rig;
    QEventLoop& loop = rig.loop;
    std::string note;
    std::string seen;
    // The work holds the only copy.
    runInBackground(
        rig.pool, &rig.owner, [captured = std::make_shared<ReleaseNote>(&note)] {}, [&] {
            // Released on the worker after the hand-over, the note would be written while this
            // reads it (a thread-sanitizer build reports that) or only afterwards.
            seen = note;
            loop.quit();
        });
    runUntilQuit(loop);
    EXPECT_EQ(seen, "released");
}

TEST(HandOff, AGuardDestroyedWhileTheWorkRunsDropsTheContinuationWithoutTouchingIt) {
    int argc = 0;
    QCoreApplication application(argc, nullptr);
    QThreadPool pool;
    auto owner = std::make_unique<QObject>();
    QObject* const gone = owner.get();
    std::promise<void> started;
    std::future<void> workRuns = started.get_future();
    std::promise<void> destroyed;
    std::shared_future<void> afterDestruction = destroyed.get_future().share();
    bool ran = false;
    runInBackground(
        pool, gone,
        [&started, afterDestruction] {
            started.set_value();
            afterDestruction.wait();
        },
        [&ran, gone] {
            ran = true;
            gone->setObjectName("touched after its destruction");
        });
    workRuns.wait();
    owner.reset();
    destroyed.set_value();
    // Once the work is done its continuation is queued; the main thread runs what is queued in
    // order, so it has met the continuation before this later one.
    pool.waitForDone();
    QEventLoop loop;
    postToMainThread([&loop] { loop.quit(); });
    runUntilQuit(loop);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tovik
