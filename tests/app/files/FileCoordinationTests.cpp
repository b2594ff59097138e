/*
 * Tests moving, copying, reading, writing and trashing on real directories, looking at what a
 * refused operation leaves behind as well as at the result. Moves and copies must arrive whole or
 * leave an existing target as it was. coordinateWriting runs a body while holding a lock on a
 * path, and the threaded test relies on that lock to keep a read and the write that follows it
 * together. Failures come out as std::system_error, except that reading text gives an empty
 * optional and a body's own exception passes through.
 */
#include "app/files/FileCoordination.h"
#include "app/files/PathLocks.h"
#include "speech/runtime/platform/FileOps.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tovik;
using tovik::test::TempDir;
using tovik::test::readFile;
using tovik::test::writeFile;
namespace fs = std::filesystem;

TEST(FileCoordination, MoveOntoExistingItemFailsAndReplacesNothing) {
    struct Case {
        const char* name;
        bool sourceIsFolder;
        bool targetIsFolder;
    };
    // An empty folder is the target a plain rename() would silently replace.
    const Case cases[] = {{"file onto file", false, false}, {"file onto empty folder", false, true},
                          {"folder onto empty folder", true, true}, {"folder onto file", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.sourceIsFolder) {
            fs::create_directory(dir / "src");
            writeFile(dir / "src" / "a.m4a", "new");
        } else {
            writeFile(dir / "src", "new");
        }
        if (c.targetIsFolder) fs::create_directory(dir / "dst");
        else writeFile(dir / "dst", "old");
        try {
            moveItemCoordinated(dir / "src", dir / "dst");
            ADD_FAILURE() << "the move replaced its target";
        } catch (const std::system_error& error) {
            // The code must be EEXIST for each pairing. A plain rename() would report a folder
            // onto a file as ENOTDIR and a file onto a folder as EISDIR, so callers could not test
            // for one value.
            EXPECT_EQ(error.code().value(), EEXIST);
        }
        EXPECT_TRUE(fs::exists(dir / "src"));
        if (c.targetIsFolder) EXPECT_TRUE(fs::is_empty(dir / "dst"));
        else EXPECT_EQ(readFile(dir / "dst"), "old");
    }
}

TEST(FileCoordination, MoveFromTmpfsToDiskArrivesWhole) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    TempDir disk;
    // This folder lies outside TempDir, so the test removes it itself at the end. The process id
    // keeps test runs at the same time apart.
    const fs::path shm = fs::path("/dev/shm") / ("tovik-coordinated-" + std::to_string(::getpid()));
    fs::create_directories(shm / "Talk");
    writeFile(shm / "Talk" / "Talk.m4a", "audio");
    writeFile(shm / "Talk" / ".tovik.json", "{}");
    // rename() can't cross file systems, so a move from tmpfs to a disk has to copy the tree and
    // then delete the source. The dot file checks that hidden entries travel along.
    moveItemCoordinated(shm / "Talk", disk / "Talk");
    EXPECT_EQ(readFile(disk / "Talk" / "Talk.m4a"), "audio");
    EXPECT_EQ(readFile(disk / "Talk" / ".tovik.json"), "{}");
    EXPECT_FALSE(fs::exists(shm / "Talk"));
    // Nothing half-copied is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 1);
    fs::remove_all(shm);
}

TEST(FileCoordination, CopyIntoFolderCopiesWholeFoldersAndRefusesAnExistingName) {
    TempDir dir;
    fs::create_directories(dir / "Talk" / "sub");
    writeFile(dir / "Talk" / "Talk.m4a", "audio");
    writeFile(dir / "Talk" / "sub" / "x.txt", "x");
    fs::create_directory(dir / "out");
    // The second argument is the folder to copy into, so the result is out/Talk.
    // moveItemCoordinated takes the full target path instead.
    copyItemCoordinated(dir / "Talk", dir / "out");
    EXPECT_EQ(readFile(dir / "out" / "Talk" / "sub" / "x.txt"), "x");
    EXPECT_EQ(readFile(dir / "Talk" / "Talk.m4a"), "audio");

    // Makes the copy differ from its source, so that an overwrite or a merge by the second call
    // would show.
    writeFile(dir / "out" / "Talk" / "Talk.m4a", "changed");
    EXPECT_THROW(copyItemCoordinated(dir / "Talk", dir / "out"), std::system_error);
    EXPECT_EQ(readFile(dir / "out" / "Talk" / "Talk.m4a"), "changed");
    // Still one entry: the refused copy did not land under another name either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

TEST(FileCoordination, ReadTextGivesNothingForMissingOrNonUtf8Files) {
    TempDir dir;
    writeFile(dir / "ok.txt", "caf\xC3\xA9");
    // A lone E9 byte is a letter in Latin-1, but in UTF-8 it opens a three byte sequence that
    // never follows here.
    writeFile(dir / "bad.txt", "caf\xE9");
    EXPECT_EQ(readTextCoordinated(dir / "ok.txt"), "caf\xC3\xA9");
    EXPECT_EQ(readTextCoordinated(dir / "bad.txt"), std::nullopt);
    EXPECT_EQ(readTextCoordinated(dir / "missing.txt"), std::nullopt);
}

TEST(FileCoordination, CoordinatedWritingRethrowsTheBodysOwnError) {
    TempDir dir;
    // A type known only to this test, so the check fails if the error is wrapped or turned into
    // another one on its way out.
    struct BodyError : std::runtime_error {
        BodyError() : std::runtime_error("body") {}
    };
    EXPECT_THROW(coordinateWriting(dir / "a.json", [](const fs::path&) { throw BodyError(); }), BodyError);
    // The lock was released: the same path can be taken again, also nested on one thread.
    coordinateWriting(dir / "a.json", [&](const fs::path& p) { coordinateWriting(p, [](const fs::path&) {}); });
}

TEST(FileCoordination, ReadModifyWriteCyclesUnderFileAndFolderLocksLoseNoUpdate) {
    TempDir dir;
    fs::create_directory(dir / "Talk");
    const fs::path counter = dir / "Talk" / "count.txt";
    writeFile(counter, "0");
    // Half of the threads lock the folder, half the file: a folder lock covers its contents.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                const fs::path locked = t % 2 == 0 ? counter : dir / "Talk";
                coordinateWriting(locked, [&](const fs::path&) {
                    // The read has to happen inside the lock too. If two threads both read 41,
                    // both would write 42 and one update would be lost, however atomic each write
                    // is.
                    const int value = std::stoi(readFile(counter));
                    writeFileAtomically(counter, std::to_string(value + 1));
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 8 threads times 100 rounds gives 800, and a lost update would leave a lower number.
    EXPECT_EQ(readFile(counter), "800");
}

TEST(FileCoordination, TrashMovesTheItemIntoTheDesktopTrash) {
    TempDir dir;
    const char* previous = std::getenv("XDG_DATA_HOME");
    // setenv may invalidate the pointer that getenv returned, so the text is copied first.
    // Afterwards the pointer only tells whether the variable was set.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    fs::create_directories(dir / "data");
    fs::create_directory(dir / "Talk");
    writeFile(dir / "Talk" / "Talk.m4a", "audio");
    trashItem(dir / "Talk");
    // A variable that was unset is removed again, since an empty value is not the same as none.
    if (previous) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(fs::exists(dir / "Talk"));
    EXPECT_EQ(readFile(dir / "data" / "Trash" / "files" / "Talk" / "Talk.m4a"), "audio");
    // The desktop trash keeps the item under files and a record with the same name under info.
    EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "info" / "Talk.trashinfo"));
    EXPECT_THROW(trashItem(dir / "Talk"), std::system_error);
}
