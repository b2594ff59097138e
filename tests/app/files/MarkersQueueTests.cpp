/*
 * Tests the queue that applies marker changes to a folder's sidecar on its own thread. A change is
 * a function that edits a Markers object, and the queue saves the outcome. enqueueChange reports
 * only a failure, through a callback, while change returns a future with the resulting markers or
 * the error. drain gives a future that is ready once the changes queued before it are done, so the
 * tests wait on a future before they read the file.
 */
#include "app/files/MarkersQueue.h"
#include "app/files/RecordingSidecar.h"
#include "tests/support/RecordingFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <pthread.h>
#include <sys/stat.h>

using namespace std::chrono;
using nlohmann::json;
namespace fs = std::filesystem;

namespace tovik::test {

namespace {

ino_t inode(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

std::vector<double> storedMarkers(const fs::path& folder) {
    return json::parse(readFile(folder / ".tovik.json"))["markers"].get<std::vector<double>>();
}

}  // namespace

TEST(MarkersQueue, QueuedMarksAllReachTheFileBeforeTheDrainReturns) {
    TempDir dir;
    writeFile(dir / ".tovik.json", recordingSidecar());
    MarkersQueue queue;
    std::string threadName;
    for (double at : {3.0, 9.0, 6.0}) {
        queue.enqueueChange(dir.path(), [at, &threadName](Markers& m) {
            // Linux limits thread names to 15 characters plus the closing zero, and
            // pthread_getname_np fails with a smaller buffer.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            threadName = name;
            m.add(at);
        }, {});
    }
    // Waiting here also makes it sound to read threadName without a lock, as the queue's thread
    // has finished writing it.
    queue.drain().get();
    // The marks were queued as 3, 9, 6 and are stored in order of time.
    EXPECT_EQ(storedMarkers(dir.path()), (std::vector<double>{3, 6, 9}));
    EXPECT_EQ(threadName, "tovik.markers");
    EXPECT_EQ(json::parse(readFile(dir / ".tovik.json"))["recording"], true);
}

TEST(MarkersQueue, AChangeThatChangesNothingWritesNothing) {
    TempDir dir;
    writeFile(dir / ".tovik.json", recordingSidecar());
    MarkersQueue queue;
    EXPECT_EQ(queue.change(dir.path(), [](Markers& m) { m.add(5.0); }).get().times, std::vector<double>{5.0});
    const ino_t before = inode(dir / ".tovik.json");
    // 5.8 is less than a second after 5.0, so add keeps the existing marker and the list stays
    // equal.
    const Markers after = queue.change(dir.path(), [](Markers& m) { m.add(5.8); }).get();
    EXPECT_EQ(after.times, std::vector<double>{5.0});
    // Replacing a file by renaming a new one over it changes the inode, so an equal inode shows
    // that no such rewrite took place, even one with the same content.
    EXPECT_EQ(inode(dir / ".tovik.json"), before);
}

TEST(MarkersQueue, AFailedSaveIsReportedOnceOnTheMainThread) {
    int argc = 0;
    QCoreApplication application(argc, nullptr);
    TempDir dir;
    // JSON that breaks off halfway, so the save has to fail.
    writeFile(dir / ".tovik.json", "{\"created\": \"2025-03");
    int reports = 0;
    bool onMainThread = false;
    MarkersQueue queue;
    // The callback is delivered through the event loop, so it runs inside exec() below and can
    // change these locals without a lock.
    queue.enqueueChange(dir.path(), [](Markers& m) { m.add(1.0); }, [&](const std::exception_ptr& error) {
        ++reports;
        onMainThread = QThread::currentThread() == application.thread();
        EXPECT_THROW(std::rethrow_exception(error), MarkersError);
        application.quit();
    });
    // A later change still runs: the queue goes on after a failure.
    auto later = queue.change(dir.path(), [](Markers&) {});
    // Only a guard against hanging the suite: the report normally ends the loop at once.
    QTimer::singleShot(60000, &application, &QCoreApplication::quit);
    application.exec();
    // This change alters nothing, so it succeeds although the sidecar is still broken; get() would
    // rethrow an error.
    later.get();
    // One more round of events, so that a second report would be counted before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(readFile(dir / ".tovik.json"), "{\"created\": \"2025-03");
}

TEST(MarkersQueue, AChangeInAFolderWithoutSidecarCreatesOneOrFails) {
    TempDir dir;
    MarkersQueue queue;
    // The note goes to the time that add returns, which can be an existing marker close by instead
    // of 2.0.
    auto addNote = [](Markers& m) { m.setNote("intro", m.add(2.0)); };
    try {
        queue.change(dir.path(), addNote).get();
        FAIL() << "a change that stored nothing was reported as saved";
    } catch (const MarkersError& error) {
        EXPECT_EQ(error.kind(), MarkersError::Kind::noSidecar);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));

    const sys_seconds recorded = sys_days(2024y / May / 1) + 14h + 30min;
    // The recording time is what allows a sidecar to be created: it becomes the created value. The
    // same change without it failed above.
    const Markers saved = queue.change(dir.path(), addNote, recorded).get();
    EXPECT_EQ(saved.times, std::vector<double>{2.0});
    EXPECT_EQ(Markers::load(dir.path()), saved);
    const RecordingMeta meta = RecordingMeta::read(dir.path());
    EXPECT_EQ(meta.created, recorded);
    EXPECT_EQ(meta.markers, std::vector<double>{2.0});
}

}  // namespace tovik::test
