/*
 * Covers joining names to a model's root, reading its text files and checking that required
 * entries exist. The file tests work in a temporary folder, and failures must arrive as
 * ModelStoreError with the expected kind and text.
 */
#include "speech/models/ModelStoreError.h"
#include "speech/models/POSIXFileSystem.h"
#include "speech/models/StoredModel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tovik;
using tovik::test::TempDir;
using tovik::test::writeFile;
namespace fs = std::filesystem;

TEST(StoredModel, JoiningNeverNormalises) {
    struct Case { const char* root; const char* relative; const char* joined; };
    // A slash is added just where both sides have text and the root does not end in one. An empty
    // root must add none, or "a/b" would turn into the absolute "/a/b".
    for (const Case& c : {Case{"", "a/b", "a/b"}, Case{"/m", "", "/m"}, Case{"/m/", "a", "/m/a"},
                          Case{"/m", "a", "/m/a"}, Case{"/m/", "/a", "/m//a"}, Case{"/m", "../a", "/m/../a"}}) {
        EXPECT_EQ(StoredModel(c.root).path(c.relative), c.joined);
    }
}

TEST(StoredModel, TextMustBeValidUtf8AndKeepsAByteOrderMark) {
    TempDir dir;
    StoredModel model(dir.path().string());
    writeFile(dir / "bad.json", "\xFF");
    writeFile(dir / "bom.json", "\xEF\xBB\xBF{}");
    try {
        model.text("bad.json");
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below does not see it.
        FAIL() << "accepted invalid UTF-8";
    } catch (const ModelStoreError& error) {
        EXPECT_EQ(error.kind(), ModelStoreError::Kind::io);
        EXPECT_EQ(error.message(), "bad.json is not valid UTF-8");
    }
    EXPECT_EQ(model.text("bom.json"), "\xEF\xBB\xBF{}");
}

TEST(StoredModel, RequireFilesReportsTheFirstMissingEntryWithoutItsSlash) {
    TempDir dir;
    const auto fileSystem = std::make_shared<POSIXFileSystem>("");
    StoredModel model(dir.path().string(), fileSystem);
    // An empty file still counts as present.
    writeFile(dir / "a", "");
    model.requireFiles({});
    try {
        // Both b and c are missing here, and the error must name b because it comes first.
        model.requireFiles({"a", "b/", "c"});
        FAIL() << "b/ is missing";
    } catch (const ModelStoreError& error) {
        EXPECT_EQ(error.kind(), ModelStoreError::Kind::localFileMissing);
        EXPECT_EQ(error.text(), (dir / "b").string());
    }
    fs::create_directory(dir / "b");
    writeFile(dir / "c", "");
    model.requireFiles({"a", "b/", "c"});
}
