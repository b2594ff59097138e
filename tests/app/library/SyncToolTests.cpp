/*
 * Runs the devtool's publish command as a separate process on throwaway staging and sync folders,
 * then checks the JSON it prints as well as the entries left on disk. The tests cover a plain
 * move, a wait for another publisher, a copy that runs out of allowed file size and a copy that is
 * killed. Commands go through a shell, except in the kill test, which needs the pid of the tool
 * itself. In the printed JSON a recording ends up under moved, pending or unfinished.
 */
#include "app/files/TemporaryFiles.h"
#include "app/library/StagedPublishing.h"
#include "speech/runtime/platform/PlatformSupport.h"
#include "tests/app/library/SyncTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sstream>
#include <thread>

extern char** environ;


using nlohmann::json;
namespace fs = std::filesystem;

namespace tovik {
namespace {

using test::entryNames;
using test::makeRecordingFolder;
using test::MemoryStaging;
using test::runCommand;
using test::shellQuote;

// Each part that is a path is quoted for the shell. The result is open at both ends, so callers
// put limits in front of it or redirections behind it.
std::string publishCommand(const fs::path& staging, const fs::path& root) {
    return shellQuote(tovik::test::devtoolPath().string()) + " publish " +
           shellQuote(staging.string()) + " " + shellQuote(root.string());
}

TEST(SyncTool, PublishPrintsWhatMovedAndWhatStayed) {
    test::TempDir dir;
    const fs::path staging = dir / "Staging";
    const fs::path root = dir / "Sync";
    makeRecordingFolder(staging / "Talk");
    makeRecordingFolder(staging / "Live", R"({"created": "2025-03-14T09:26:53Z", "markers": [], "recording": true})");
    // The sync folder already holds a "Talk", so the staged one has to arrive under another name:
    // "Talk 2".
    makeRecordingFolder(root / "Talk");

    // An absent sync folder is a normal outcome: exit status 0, the finished recording pending
    // with a reason but a null error, and the folder not created. "Live" is not pending, because
    // its sidecar says it is still recording.
    auto missing = runCommand(publishCommand(staging, dir / "Unmounted"));
    ASSERT_EQ(missing.status, 0);
    json out = json::parse(missing.output);
    EXPECT_EQ(out["available"], false);
    EXPECT_TRUE(out["moved"].empty());
    ASSERT_EQ(out["pending"].size(), 1u);
    EXPECT_EQ(out["pending"][0]["folder"], (staging / "Talk").string());
    EXPECT_EQ(out["pending"][0]["error"], nullptr);
    EXPECT_EQ(out["pending"][0]["reason"], "De synchronisatiemap is er niet of Tovik kan er niet in schrijven.");
    EXPECT_FALSE(fs::exists(dir / "Unmounted"));

    // With a real root the same staging folder publishes. This works only because the run before
    // it left "Talk" where it was.
    auto published = runCommand(publishCommand(staging, root));
    ASSERT_EQ(published.status, 0);
    out = json::parse(published.output);
    EXPECT_EQ(out["available"], true);
    ASSERT_EQ(out["moved"].size(), 1u);
    EXPECT_EQ(out["moved"][0]["from"], (staging / "Talk").string());
    EXPECT_EQ(out["moved"][0]["to"], (root / "Talk 2").string());
    EXPECT_TRUE(out["pending"].empty());
    EXPECT_EQ(out["unfinished"], json::array({"Live"}));
    // The audio file inside takes the new folder name too, so folder and file still match after
    // the renaming.
    EXPECT_EQ(entryNames(root / "Talk 2"), (std::vector<std::string>{".tovik.json", "Talk 2.m4a"}));
}

// Whether some process waits for the lock on this file (a "->" line of /proc/locks, which names
// the file by device and inode).
bool someoneWaitsForTheLockOf(const fs::path& file) {
    // A file that cannot be examined, such as a lock not created yet, counts as having no waiter,
    // so the function can be polled from the start.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return false;
    // The colon and the space mark both ends of the number: inode 12 becomes ":12 ", which matches
    // neither ":123 " nor ":312 ".
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    std::istringstream lines(test::readFile("/proc/locks"));
    for (std::string line; std::getline(lines, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

TEST(SyncTool, APublishRequestedWhileAnotherProcessRunsOneRunsWhenThatEnds) {
    test::TempDir dir;
    const fs::path staging = dir / "Staging";
    const fs::path root = dir / "Sync";
    makeRecordingFolder(staging / "Talk");
    fs::create_directory(root);
    const fs::path output = dir / "out.json";
    pid_t pid = -1;
    {
        // The test process itself plays the other publisher. It holds the lock until this block
        // ends, and the tool started below has to wait that long.
        auto running = PublishLock::acquire(staging);
        ASSERT_TRUE(running);
        // The tool's own output goes to the file, so what the shell prints here is just the pid
        // from "echo $!".
        const auto started = runCommand(publishCommand(staging, root) + " > " + shellQuote(output.string()) +
                                        " 2>&1 & echo $!");
        pid = std::stoi(started.output);
        // At most 600 × 50 ms = 30 s. Seeing the tool blocked on the lock matters: without it the
        // empty sync folder below could simply mean that the tool had not started yet.
        for (int attempt = 0; attempt < 600 && !someoneWaitsForTheLockOf(staging / ".publishing.lock"); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(someoneWaitsForTheLockOf(staging / ".publishing.lock")) << test::readFile(output);
        EXPECT_TRUE(entryNames(root).empty()) << "nothing moves while the other run holds the staging folder";
    }
    // Signal 0 sends nothing and tells only whether the process exists. The tool is the shell's
    // child, not the test's, so waitpid cannot be used; its output is read after it has gone.
    for (int attempt = 0; attempt < 600 && ::kill(pid, 0) == 0; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const json out = json::parse(test::readFile(output));
    ASSERT_EQ(out["moved"].size(), 1u) << out.dump();
    EXPECT_EQ(entryNames(root), std::vector<std::string>{"Talk"});
}

// Staging lies in /dev/shm, on another file system than the sync folder, so publishing has to copy
// the bytes and can break off halfway.
TEST(SyncTool, ACopyThatFailsMidwayLeavesTheStagedFolderWholeAndNoPartialFolder) {
    MemoryStaging staging;
    if (staging.path.empty()) GTEST_SKIP() << "no /dev/shm";
    test::TempDir root;
    makeRecordingFolder(staging.path / "Talk", test::finishedSidecar, 4 << 20);
    const auto before = entryNames(staging.path / "Talk");

    // Files larger than 1 MiB cannot be written: the copy of the audio fails halfway.
    auto limited = runCommand("ulimit -f 2048; trap '' XFSZ; " + publishCommand(staging.path, root.path()));
    // The ignored SIGXFSZ is inherited by the tool, so a write past the limit returns an error
    // instead of killing it. The tool can then clean up, report the error under pending and still
    // exit with 0.
    ASSERT_EQ(limited.status, 0);
    const json out = json::parse(limited.output);
    EXPECT_TRUE(out["moved"].empty());
    ASSERT_EQ(out["pending"].size(), 1u);
    EXPECT_NE(out["pending"][0]["error"], nullptr);
    EXPECT_EQ(entryNames(staging.path / "Talk"), before);
    EXPECT_EQ(fs::file_size(staging.path / "Talk" / "Talk.m4a"), 4u << 20);
    EXPECT_TRUE(entryNames(root.path()).empty()) << "nothing of the copy may stay in the sync folder";

    // The same command without the limit moves the folder, which shows that the failed run left
    // nothing in its way.
    auto retried = runCommand(publishCommand(staging.path, root.path()));
    ASSERT_EQ(retried.status, 0);
    EXPECT_EQ(json::parse(retried.output)["moved"].size(), 1u);
    EXPECT_EQ(fs::file_size(root / "Talk" / "Talk.m4a"), 4u << 20);
}

TEST(SyncTool, APublishKilledMidCopyLeavesOnlyAHiddenCopyThatTheCleanupRemoves) {
    MemoryStaging staging;
    if (staging.path.empty()) GTEST_SKIP() << "no /dev/shm";
    test::TempDir root;
    test::TempDir temp;
    // 128 MiB makes the copy last long enough for the 200 µs polling below to catch it unfinished.
    makeRecordingFolder(staging.path / "Talk", test::finishedSidecar, 128 << 20);

    const std::string devtool = tovik::test::devtoolPath().string();
    const std::string stagingArg = staging.path.string();
    const std::string rootArg = root.path().string();
    // The pointers refer to the strings above, which must live until the spawn is done; the null
    // pointer ends the list.
    const char* argv[] = {devtool.c_str(), "publish", stagingArg.c_str(), rootArg.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, devtool.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Killed the moment its copy starts to appear in the sync folder.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline keeps a tool that never starts copying from hanging the test; the size check
    // below then fails.
    while (entryNames(root.path()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it has ended before the folders are inspected.
    int status = 0;
    ::waitpid(child, &status, 0);

    const auto left = entryNames(root.path());
    ASSERT_EQ(left.size(), 1u);
    // The unfinished copy has a name with a leading dot, and no folder called "Talk" exists yet.
    EXPECT_TRUE(left[0].starts_with(".Talk.tovik-")) << left[0];
    EXPECT_EQ(fs::file_size(staging.path / "Talk" / "Talk.m4a"), 128u << 20);

    // The cleanup takes the present time as an argument. Two hours ahead, the fresh copy is older
    // than the 3600 s passed with it, so the test need not wait.
    const auto later = std::chrono::system_clock::now() + std::chrono::hours(2);
    EXPECT_EQ(removeStaleTemporaryFiles({root.path()}, temp.path(), later, 3600), 1);
    EXPECT_TRUE(entryNames(root.path()).empty());
    auto published = runCommand(publishCommand(staging.path, root.path()));
    ASSERT_EQ(published.status, 0);
    EXPECT_EQ(entryNames(root.path()), std::vector<std::string>{"Talk"});
}

}  // namespace
}  // namespace tovik
