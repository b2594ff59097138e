#include "app/export/ShareCopies.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tovik;
using tovik::test::readFile;
using tovik::test::TempDir;
using tovik::test::writeFile;
namespace fs = std::filesystem;

TEST(ShareCopies, InsideAFolderMeansBelowItsPathAndASeparator) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"/tmp/x/a.html", "/tmp/x", true},   {"/tmp/x/a.html", "/tmp/x/", true}, {"/tmp/xdata/a", "/tmp/x", false},
        {"/tmp/x", "/tmp/x", false},         {"/tmp/x/../y/a", "/tmp/x", false}, {"/tmp/y/../x/a", "/tmp/x", true},
    };
    for (const auto& [file, folder, inside] : cases) EXPECT_EQ(isInsideFolder(file, folder), inside) << file << " in " << folder;
}

TEST(ShareCopies, TemporaryFilesPassLibraryFilesAreCopied) {
    TempDir runtime, library;
    tovik::test::ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.path().string());
    const fs::path temp = runtime / "tovik";
    EXPECT_TRUE(makeShareCopies({}).empty());

    fs::create_directories(temp / "Tovik-share-A");
    const fs::path page = temp / "Tovik-share-A" / "Overleg.html";
    writeFile(page, "<html>");
    tovik::test::writeFileInNewFolders(library / "a" / "Overleg.m4a", "one");
    tovik::test::writeFileInNewFolders(library / "b" / "Overleg.m4a", "two");
    // A folder whose name only begins with the temporary folder's name is outside it.
    const fs::path lookalike = runtime.path() / "tovikdata" / "x.txt";
    tovik::test::writeFileInNewFolders(lookalike, "three");

    const auto copies = makeShareCopies({page, library / "a" / "Overleg.m4a", library / "b" / "Overleg.m4a", lookalike});
    ASSERT_EQ(copies.size(), 4u);
    EXPECT_EQ(copies[0], page);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(copies[i].parent_path().parent_path(), temp / "Share") << copies[i];
    }
    EXPECT_EQ(copies[1].filename(), "Overleg.m4a");
    EXPECT_EQ(copies[2].filename(), "Overleg.m4a");
    EXPECT_NE(copies[1].parent_path(), copies[2].parent_path());
    EXPECT_EQ(readFile(copies[1]), "one");
    EXPECT_EQ(readFile(copies[2]), "two");
    EXPECT_EQ(readFile(copies[3]), "three");

    EXPECT_ANY_THROW(makeShareCopies({library / "missing.m4a"}));
}
