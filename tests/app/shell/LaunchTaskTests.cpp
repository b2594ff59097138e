#include "app/files/RecordingDates.h"
#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"
#include "app/shell/LaunchTask.h"
#include "app/shell/LoginItem.h"
#include "tests/app/capture/CaptureTestSupport.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFileInNewFolders;

void makeOld(const fs::path& file, int seconds) {
    const time_t when = ::time(nullptr) - seconds;
    struct utimbuf times {when, when};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

TEST(LaunchTask, BareDateFoldersTakeTheDefaultTitle) {
    TempDir root;
    fs::create_directories(root / "2024-03-05_14-30");
    writeFileInNewFolders(root / "2024-03-05_15-00" / "2024-03-05_15-00.m4a");
    writeFileInNewFolders(root / "Overleg" / "Overleg.m4a");
    fs::create_directories(root / "2024-03-05 14-30");  // not a date name

    EXPECT_EQ(renameLegacyFolders(root.path(), "nl_NL"), 2);

    const auto first = defaultRecordingTitle(nameDate("2024-03-05_14-30").value(), "nl_NL");
    EXPECT_TRUE(fs::is_directory(root / first)) << first;
    EXPECT_FALSE(fs::exists(root / "2024-03-05_14-30"));
    EXPECT_FALSE(fs::exists(root / "2024-03-05_15-00"));
    EXPECT_TRUE(fs::exists(root / "Overleg" / "Overleg.m4a"));
    EXPECT_TRUE(fs::exists(root / "2024-03-05 14-30"));
    // A second launch finds nothing left to rename.
    EXPECT_EQ(renameLegacyFolders(root.path(), "nl_NL"), 0);
}

TEST(LaunchTask, OldLeftoversGoYoungOnesStay) {
    TempDir root;
    const auto old = root / "Opname" / "Opname.converting.m4a";
    const auto young = root / "Ander" / "Ander.converting.m4a";
    writeFileInNewFolders(old);
    writeFileInNewFolders(young);
    makeOld(old, 2 * 3600);
    makeOld(young, 600);
    testing::internal::CaptureStderr();
    EXPECT_EQ(removeLeftoverFiles({root.path()}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Tovik: removed 1 leftover temporary files"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    testing::internal::CaptureStderr();
    EXPECT_EQ(removeLeftoverFiles({root.path()}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

TEST(LoginItem, AutostartEntryMarksTheLaunchAndCanBeRemoved) {
    test::privateHome();
    const std::filesystem::path program = "/opt/My \"Apps\"/$tovik";
    setLoginItem(true, program);
    EXPECT_TRUE(isLoginItem());
    const auto entry = test::readFile(loginItemFile());
    EXPECT_NE(entry.find("Exec=env TOVIK_LOGIN_ITEM=1 \"/opt/My \\\\\"Apps\\\\\"/\\\\$tovik\"\n"), std::string::npos)
        << entry;
    setLoginItem(false, program);
    EXPECT_FALSE(isLoginItem());
    EXPECT_NO_THROW(setLoginItem(false, program));
}

}  // namespace
}  // namespace tovik
