/*
 * Checks that an atomic write replaces a file completely, and that a move never replaces its
 * target but does work between file systems.
 */
#include "speech/runtime/FileOps.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <system_error>

using namespace tovik;
using tovik::test::TempDir;
using tovik::test::readFile;
using tovik::test::writeFile;
namespace fs = std::filesystem;

TEST(FileOps, AtomicWriteReplacesAndLeavesNoTemporary) {
    TempDir dir;
    writeFileAtomically(dir / "a.json", "one");
    writeFileAtomically(dir / "a.json", "two");
    EXPECT_EQ(readFile(dir / "a.json"), "two");
    // A temporary file left beside the target would make this two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileOps, MoveOntoExistingFileOrFolderFailsAndReplacesNothing) {
    TempDir dir;
    writeFile(dir / "src", "new");
    writeFile(dir / "dst", "old");
    fs::create_directory(dir / "folder");
    try {
        moveItem(dir / "src", dir / "dst");
        FAIL() << "move replaced a file";
    } catch (const std::system_error& error) {
        // A plain POSIX rename would replace the file silently, so the move has to report the
        // existing target itself.
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_THROW(moveItem(dir / "src", dir / "folder"), std::system_error);
    EXPECT_EQ(readFile(dir / "dst"), "old");
    EXPECT_EQ(readFile(dir / "src"), "new");
}

TEST(FileOps, MoveAcrossFileSystemsCopiesThenRemoves) {
    // /dev/shm is a tmpfs on Linux; the test folder is on the disk.
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    TempDir disk;
    // The process id keeps test runs at the same time apart.
    fs::path shm = fs::path("/dev/shm") / ("tovik-move-" + std::to_string(::getpid()));
    fs::create_directories(shm / "rec");
    writeFile(shm / "rec" / "audio.m4a", "audio");
    moveItem(shm / "rec", disk / "rec");
    EXPECT_EQ(readFile(disk / "rec" / "audio.m4a"), "audio");
    EXPECT_FALSE(fs::exists(shm / "rec"));
    // This folder is outside the TempDir, so the test has to remove it itself.
    fs::remove_all(shm);
}
