/*
 * Runs the command line tool through the shell and checks its exit status, the JSON it prints and
 * the files it leaves. Each test builds its own folder and quotes the paths, so that they reach
 * the tool as single arguments. One test looks at the program itself and the libraries it links.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

using nlohmann::json;
namespace fs = std::filesystem;

namespace tovik::test {

namespace {

std::string devtool() { return devtoolCommand(); }

}  // namespace

TEST(FolderTool, MarkersAddAndSidecarReadWorkFromTheShell) {
    TempDir dir;
    const std::string folder = shellQuote((dir / "Talk").string());
    fs::create_directory(dir / "Talk");
    EXPECT_EQ(runCommand(devtool() + " markers-add " + folder + " 4.56 2>/dev/null").status, 1)
        << "a folder without sidecar must not report a stored marker";
    writeFile(dir / "Talk" / ".tovik.json", R"({"created":"2025-03-14T09:26:53Z","markers":[]})");
    // 4.56 is stored on the grid of tenths, so the note is filed under the key "4.6".
    auto added = runCommand(devtool() + " markers-add " + folder + " 4.56 'first/idea'");
    ASSERT_EQ(added.status, 0);
    EXPECT_EQ(json::parse(added.output)["markers"]["notes"]["4.6"], "first/idea");
    auto read = runCommand(devtool() + " sidecar-read " + folder);
    ASSERT_EQ(read.status, 0);
    const json out = json::parse(read.output);
    EXPECT_EQ(out["sidecar"]["created"], "2025-03-14T09:26:53Z");
    EXPECT_EQ(out["sidecar"]["markers"], json::parse("[4.6]"));
}

TEST(FolderTool, TheShellToolLoadsNoGraphRuntime) {
    // Commands that open graphs live in a second program; this one must start without libtorch.
    const auto libraries = runCommand("ldd " + devtool());
    ASSERT_EQ(libraries.status, 0);
    // Shows that ldd really listed libraries. Without this check, empty output would satisfy the
    // absence checks below.
    EXPECT_NE(libraries.output.find("libc.so"), std::string::npos) << libraries.output;
    for (const char* runtime : {"libtorch", "libc10"}) {
        EXPECT_EQ(libraries.output.find(runtime), std::string::npos) << runtime << " in\n" << libraries.output;
    }
}

TEST(FolderTool, CleanupRemovesStaleLeftoversFromTheShell) {
    TempDir dir;
    fs::create_directories(dir / "Tovik" / "Talk");
    writeFile(dir / "Tovik" / "Talk" / "Talk.converting.m4a", "x");
    // Both names have the same pattern, so only age can decide which file goes.
    writeFile(dir / "Tovik" / "Talk" / "Fresh.converting.m4a", "x");
    // Sets access and modification time to one billion seconds after the epoch, in 2001, far
    // beyond the maximum age of 3600 s.
    struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, (dir / "Tovik" / "Talk" / "Talk.converting.m4a").c_str(), old, 0);
    // Set as a prefix, the variable applies to this one command and leaves the test process alone.
    const std::string env = "XDG_RUNTIME_DIR=" + shellQuote(dir.path().string()) + " ";
    auto result = runCommand(env + devtool() + " cleanup " + shellQuote((dir / "Tovik").string()) + " --max-age 3600");
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(json::parse(result.output)["removed"], 1);
    EXPECT_FALSE(fs::exists(dir / "Tovik" / "Talk" / "Talk.converting.m4a"));
    EXPECT_TRUE(fs::exists(dir / "Tovik" / "Talk" / "Fresh.converting.m4a"));
}

}  // namespace tovik::test
