/*
 * Runs the file operations against real file systems, with a fresh TempDir for each test. Atomic
 * writes must replace the content, leave nothing else behind and keep the mode of an existing
 * file. Moves must refuse an existing target and still work where a plain rename cannot.
 */
#include "speech/runtime/platform/FileOps.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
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
    // Counts directory entries, so a temporary left by either write would raise the result above
    // 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileOps, AtomicRewriteKeepsTheModeOfTheFileItReplaces) {
    TempDir dir;
    // The umask can only be read by setting it. It belongs to the whole process, so it is put back
    // at once.
    const mode_t umask = ::umask(0);
    ::umask(umask);
    auto mode = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
        return st.st_mode & 07777;
    };
    writeFileAtomically(dir / "new", "x");
    EXPECT_EQ(mode(dir / "new"), 0644 & ~umask);
    writeFileAtomically(dir / "new private", "x", 0600);
    EXPECT_EQ(mode(dir / "new private"), 0600 & ~umask);
    // 0666 shows that the umask, which applies to new files only, does not narrow a kept mode.
    for (const mode_t kept : {0600, 0640, 0755, 0666}) {
        SCOPED_TRACE(kept);
        writeFile(dir / "kept", "old");
        // chmod ignores the umask, so the file has exactly the mode under test.
        ASSERT_EQ(::chmod((dir / "kept").c_str(), kept), 0);
        // The 0644 argument applies only when the file is new; with kept = 0600 the result stays
        // 0600.
        writeFileAtomically(dir / "kept", "new", 0644);
        EXPECT_EQ(mode(dir / "kept"), kept);
        EXPECT_EQ(readFile(dir / "kept"), "new");
        StagedFile staged(dir / "kept", "staged");
        staged.commit();
        EXPECT_EQ(mode(dir / "kept"), kept);
    }
}

TEST(FileOps, MoveOntoExistingFileOrFolderFailsAndReplacesNothing) {
    TempDir dir;
    writeFile(dir / "src", "new");
    writeFile(dir / "dst", "old");
    fs::create_directory(dir / "folder");
    try {
        moveItem(dir / "src", dir / "dst");
        // Without this, a move that wrongly succeeded would skip the catch block and its check.
        FAIL() << "move replaced a file";
    } catch (const std::system_error& error) {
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
    // /dev/shm is shared by all processes, so the process id keeps parallel test runs apart.
    fs::path shm = fs::path("/dev/shm") / ("tovik-move-" + std::to_string(::getpid()));
    fs::create_directories(shm / "rec");
    writeFile(shm / "rec" / "audio.m4a", "audio");
    // rename fails between file systems, so the folder has to be copied with its contents before
    // the source is removed.
    moveItem(shm / "rec", disk / "rec");
    EXPECT_EQ(readFile(disk / "rec" / "audio.m4a"), "audio");
    EXPECT_FALSE(fs::exists(shm / "rec"));
    // Clears what is left if the move copied without removing the source.
    fs::remove_all(shm);
}
