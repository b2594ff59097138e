#include "speech/models/ModelFileSystem.h"
#include "speech/models/ModelStoreError.h"
#include "speech/models/POSIXFileSystem.h"
#include "speech/models/SHA256.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace tovik;
using tovik::test::TempDir;
using tovik::test::readFile;
using tovik::test::writeFile;
namespace fs = std::filesystem;

namespace {

using test::ScopedEnvironment;

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

ModelStoreError storeError(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ModelStoreError& error) {
        return error;
    }
    ADD_FAILURE() << "no ModelStoreError";
    return ModelStoreError::invalidRequest();
}

}  // namespace

// Behaviour that both file systems share.
class EveryFileSystem : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<FileSystem> make() const {
        if (GetParam()) return std::make_unique<ModelFileSystem>(dir.path().string());
        return std::make_unique<POSIXFileSystem>(dir.path().string());
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    TempDir dir;
};

TEST_P(EveryFileSystem, WriteReadSizeAndAtomicReplace) {
    auto files = make();
    files->write(at("a.bin"), bytesOf("first, longer content"));
    files->write(at("a.bin"), bytesOf("second"));
    EXPECT_EQ(files->read(at("a.bin")), Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(files->size(at("a.bin")), 6);
    EXPECT_EQ(files->size(at("missing")), std::nullopt);
    EXPECT_TRUE(files->exists(at("a.bin")));
    EXPECT_FALSE(files->exists(at("missing")));
    // No temporary file stays behind beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(files->cacheRootPath(), dir.path().string());
}

TEST_P(EveryFileSystem, MoveReplacesTheDestinationAndWorksAcrossFileSystems) {
    auto files = make();
    writeFile(dir / "new", "new");
    writeFile(dir / "old", "old");
    files->move(at("new"), at("old"));
    EXPECT_EQ(readFile(dir / "old"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));
    files->move(at("old"), at("fresh"));
    EXPECT_EQ(readFile(dir / "fresh"), "new");

    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    const fs::path shm = fs::path("/dev/shm") / ("tovik-fs-" + std::to_string(::getpid()));
    fs::create_directories(shm);
    writeFile(shm / "download", "payload");
    files->move((shm / "download").string(), at("fresh"));
    EXPECT_EQ(readFile(dir / "fresh"), "payload");
    EXPECT_FALSE(fs::exists(shm / "download"));
    fs::remove_all(shm);
}

TEST_P(EveryFileSystem, MoveNeverRemovesTheDestinationBeforeTheNewItemIsInPlace) {
    auto files = make();
    writeFile(dir / "old", "old");
    // A move that cannot happen leaves what was there.
    EXPECT_ANY_THROW(files->move(at("missing"), at("old")));
    EXPECT_EQ(readFile(dir / "old"), "old");

    // A folder that is not empty is replaced as a whole, and nothing is left beside it.
    fs::create_directories(dir / "model" / "weights");
    writeFile(dir / "model" / "weights" / "a", "stale");
    fs::create_directories(dir / "staged");
    writeFile(dir / "staged" / "b", "fresh");
    files->move(at("staged"), at("model"));
    EXPECT_EQ(readFile(dir / "model" / "b"), "fresh");
    EXPECT_FALSE(fs::exists(dir / "model" / "weights"));
    EXPECT_FALSE(fs::exists(dir / "staged"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_P(EveryFileSystem, HashFileStreamsTheSameDigestAsAWholeRead) {
    auto files = make();
    writeFile(dir / "empty", "");
    EXPECT_EQ(files->hashFile(at("empty")), (FileDigest{0, kEmptyDigest}));

    // Three 1 MiB reads for the streaming hash, several 64 KiB reads for the other.
    std::string big(2500000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
    writeFile(dir / "big", big);
    const FileDigest expected{2500000, SHA256::hash(std::string_view(big))};
    EXPECT_EQ(files->hashFile(at("big")), expected);
    EXPECT_EQ(files->sha256(at("big")), expected);
}

TEST_P(EveryFileSystem, RemoveIgnoresAbsence) {
    auto files = make();
    writeFile(dir / "x", "x");
    files->remove(at("x"));
    EXPECT_FALSE(fs::exists(dir / "x"));
    files->remove(at("x"));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, EveryFileSystem, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ModelFileSystem" : "POSIX"; });

TEST(POSIXFileSystem, FailuresNameOnlyTheOperationAndPath) {
    TempDir dir;
    POSIXFileSystem files(dir.path().string());
    const std::string missing = (dir / "missing").string();
    EXPECT_EQ(storeError([&] { files.read(missing); }).message(), "open(" + missing + ")");
    EXPECT_EQ(storeError([&] { files.hashFile(missing); }).message(), "open(" + missing + ")");
    const std::string inMissingFolder = (dir / "no" / "file").string();
    EXPECT_EQ(storeError([&] { files.write(inMissingFolder, bytesOf("x")); }).message(),
              "create(" + inMissingFolder + ")");

    // A rename that fails leaves the destination as it was.
    writeFile(dir / "dest", "kept");
    const std::string dest = (dir / "dest").string();
    EXPECT_EQ(storeError([&] { files.move(missing, dest); }).message(), "rename(" + missing + " -> " + dest + ")");
    EXPECT_EQ(readFile(dest), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(POSIXFileSystem, CreateDirectoryWalksPrefixesAndStopsBelowAFile) {
    TempDir dir;
    POSIXFileSystem files("");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    files.createDirectory("a/b");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    files.createDirectory("a/b");
    writeFile(dir / "file", "");
    files.createDirectory("file");
    EXPECT_EQ(storeError([&] { files.createDirectory("file/c"); }).message(), "mkdir(./file/c)");
    fs::current_path(previous);

    const std::string absolute = (dir / "x" / "y").string();
    files.createDirectory(absolute + "/");
    EXPECT_TRUE(fs::is_directory(absolute));
}

TEST(ModelFileSystem, MissingItemsFailOrReadAsAbsent) {
    TempDir dir;
    ModelFileSystem files;
    const std::string missing = (dir / "missing").string();
    EXPECT_EQ(storeError([&] { files.hashFile(missing); }).message(), "cannot open " + missing);
    EXPECT_THROW(files.read(missing), std::system_error);
    EXPECT_TRUE(files.list(missing).empty());

    files.createDirectory((dir / "m" / "n").string());
    files.createDirectory((dir / "m" / "n").string());
    writeFile(dir / "m" / "f", "");
    auto names = files.list((dir / "m").string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f", "n"}));
    EXPECT_ANY_THROW(files.createDirectory((dir / "m" / "f" / "below").string()));
}

TEST(ModelFileSystem, DefaultCacheRootFollowsXdgThenHome) {
    {
        ScopedEnvironment cache("XDG_CACHE_HOME", "/var/cache-test");
        EXPECT_EQ(ModelFileSystem().cacheRootPath(), "/var/cache-test");
        EXPECT_EQ(ModelFileSystem("/given").cacheRootPath(), "/given");
    }
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/cache"}) {
        ScopedEnvironment cache("XDG_CACHE_HOME", unusable);
        ScopedEnvironment home("HOME", "/home/someone");
        EXPECT_EQ(ModelFileSystem().cacheRootPath(), "/home/someone/.cache");
    }
}
