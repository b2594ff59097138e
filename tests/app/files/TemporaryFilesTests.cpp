#include "app/files/LibraryUtilities.h"
#include "app/files/TemporaryFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tovik;
using tovik::test::TempDir;
using tovik::test::writeFile;
namespace fs = std::filesystem;

namespace {

const auto now = std::chrono::system_clock::now();
constexpr double hour = 3600;

void age(const fs::path& path, double seconds) {
    const auto when = std::chrono::system_clock::to_time_t(now) - static_cast<time_t>(seconds);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void makeFile(const fs::path& path, double ageSeconds) {
    fs::create_directories(path.parent_path());
    writeFile(path, "x");
    age(path, ageSeconds);
}

void makeFolder(const fs::path& path, double ageSeconds) {
    fs::create_directories(path);
    writeFile(path / "inner.html", "x");
    age(path, ageSeconds);
}

}  // namespace

TEST(TemporaryFiles, OnlyStaleLeftoversOfOurOwnAreRemoved) {
    TempDir dir;
    const fs::path root = dir / "Tovik";
    const fs::path staging = dir / "Staging";
    const fs::path temp = dir / "tmp";
    struct Item {
        fs::path path;
        bool folder;
        double age;
        bool removed;
    };
    const Item items[] = {
        {root / "Talk" / "Talk.converting.m4a", false, 2 * hour, true},
        {root / "Talk" / "Young.converting.m4a", false, 0.5 * hour, false},
        {root / "Loose.converting.m4a", false, 2 * hour, true},
        {root / ".models" / "x.converting.m4a", false, 2 * hour, false},
        {root / "Talk" / "deep" / "x.converting.m4a", false, 2 * hour, false},
        {root / "Talk" / ".embedding-1.m4a", false, 2 * hour, true},
        {root / "Talk" / ".embedding-1.jpg", false, 2 * hour, false},
        {root / "Talk" / "folder.converting.m4a", true, 2 * hour, false},
        {root / "Talk" / "Talk.m4a", false, 2 * hour, false},
        {staging / "Now" / "Now.converting.m4a", false, 2 * hour, true},
        {root / ".Talk 2.tovik-0F6E2C1A-93B4-4D5E-8A7B-1C2D3E4F5A6B", true, 2 * hour, true},
        {root / ".Young.tovik-0F6E2C1A-93B4-4D5E-8A7B-1C2D3E4F5A6B", true, 0.5 * hour, false},
        {root / "Talk" / "..tovik.json.tovik-0F6E2C1A-93B4-4D5E-8A7B-1C2D3E4F5A6B", false, 2 * hour, true},
        {root / ".Talk.tovik-not-a-uuid", true, 2 * hour, false},
        {root / "Talk.tovik-0F6E2C1A-93B4-4D5E-8A7B-1C2D3E4F5A6B", true, 2 * hour, false},
        {temp / "compact-1.m4a", false, 2 * hour, true},
        {temp / "tovik-import-2.m4a", false, 2 * hour, true},
        {temp / "compact-1.wav", false, 2 * hour, false},
        {temp / "compact-dir.m4a", true, 2 * hour, false},
        {temp / "Tovik-share-a", true, 2 * hour, true},
        {temp / "Tovik-share-b", false, 2 * hour, false},
        {temp / "Share" / "old", true, 2 * hour, true},
        {temp / "Share" / "new", true, 0.5 * hour, false},
        {temp / "Share" / "file.pdf", false, 2 * hour, false},
    };
    for (const auto& item : items) {
        if (item.folder) makeFolder(item.path, item.age);
        else makeFile(item.path, item.age);
    }
    const int removed = removeStaleTemporaryFiles({root, dir / "missing", staging}, temp, now, hour);
    int expected = 0;
    for (const auto& item : items) {
        EXPECT_EQ(!fs::exists(item.path), item.removed) << item.path;
        expected += item.removed;
    }
    EXPECT_EQ(removed, expected);
    EXPECT_EQ(removeStaleTemporaryFiles({}, dir / "nothing", now, hour), 0);
}

TEST(TemporaryFiles, CleanupNeverFollowsSymbolicLinks) {
    TempDir dir;
    const fs::path root = dir / "Tovik";
    const fs::path temp = dir / "tmp";
    const fs::path outside = dir / "outside";
    makeFile(outside / "Other.converting.m4a", 2 * hour);
    makeFolder(outside / "shared", 2 * hour);
    makeFile(outside / "target.m4a", 2 * hour);
    fs::create_directories(root);
    fs::create_directories(temp);
    // A linked recording folder, a linked share folder, a linked "Share", and a stale link
    // named like a leftover: only the link itself may go.
    fs::create_directory_symlink(outside, root / "Linked");
    fs::create_directory_symlink(outside / "shared", temp / "Tovik-share-link");
    fs::create_directory_symlink(outside, temp / "Share");
    fs::create_symlink(outside / "target.m4a", root / "Stale.converting.m4a");
    age(root / "Stale.converting.m4a", 2 * hour);

    EXPECT_EQ(removeStaleTemporaryFiles({root}, temp, now, hour), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "Stale.converting.m4a")));
    EXPECT_TRUE(fs::exists(outside / "target.m4a"));
    EXPECT_TRUE(fs::exists(outside / "Other.converting.m4a"));
    EXPECT_TRUE(fs::exists(outside / "shared" / "inner.html"));
}

TEST(TemporaryFiles, SyncedLocationsAreTheSyncFolderAndFoldersOfSyncClients) {
    TempDir dir;
    fs::create_directories(dir / "Sync" / "Tovik");
    fs::create_directories(dir / "SyncOther");
    fs::create_directories(dir / "Thing" / "Music");
    fs::create_directories(dir / "Next" / "Music");
    writeFile(dir / "Thing" / ".stfolder", "");
    writeFile(dir / "Next" / ".sync_4f2a.db", "");
    const std::optional<fs::path> sync = dir / "Sync";
    EXPECT_TRUE(isCloudSyncedLocation(dir / "Sync", sync));
    EXPECT_TRUE(isCloudSyncedLocation(dir / "Sync" / "Tovik" / "", sync));
    EXPECT_FALSE(isCloudSyncedLocation(dir / "SyncOther", sync)) << "a name that merely begins with the sync folder's";
    EXPECT_TRUE(isCloudSyncedLocation(dir / "Thing" / "Music" / "New", sync));
    EXPECT_TRUE(isCloudSyncedLocation(dir / "Next" / "Music", std::nullopt));
    EXPECT_FALSE(isCloudSyncedLocation(dir.path(), std::nullopt));
}

TEST(TemporaryFiles, FreeBytesOfAFolderStillToBeMadeAreThoseOfItsVolume) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    const auto disk = freeBytes(fs::temp_directory_path() / "tovik-none" / "a" / "b", 2'000'000'000);
    const auto shm = freeBytes("/dev/shm/tovik-none/a/b", 2'000'000'000);
    ASSERT_TRUE(disk);
    ASSERT_TRUE(shm);
    // Two different volumes: each answer must be near its own volume's figure.
    const auto near = [](int64_t a, int64_t b) { return std::llabs(a - b) < 256LL * 1024 * 1024; };
    EXPECT_TRUE(near(*shm, DiskSpace::availableBytes("/dev/shm").value()));
    EXPECT_TRUE(near(*disk, DiskSpace::availableBytes(fs::temp_directory_path()).value()));
}
