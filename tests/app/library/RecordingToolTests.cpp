#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using tovik::test::TempDir;
using tovik::test::runCommand;
using tovik::test::shellQuote;
using tovik::test::writeFile;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The tool reads no one's own preferences and speaks the default language.
std::string devtool(const TempDir& dir) {
    return "env XDG_CONFIG_HOME=" + shellQuote((dir / "config").string()) + " LC_ALL=C.UTF-8 LANGUAGE= " +
           shellQuote((tovik::test::buildDir() / "tools" / "devtool" / "tovik-devtool").string());
}

TEST(RecordingTool, ListsAndRenamesRecordingsFromTheShell) {
    TempDir root;
    for (const char* name : {"Talk", "Older", "Templates", "Capture"}) fs::create_directory(root / name);
    writeFile(root / "Talk" / "Talk.json", R"({"title": "Talk", "duration": 12.5, "segments": []})");
    writeFile(root / "Talk" / ".tovik.json", R"({"created": "2025-03-14T09:26:53Z", "markers": [2.5], "color": "blue"})");
    writeFile(root / "Older" / "Older.mp3", "x");
    writeFile(root / "Older" / ".tovik.json", R"({"created": "2024-01-02T03:04:05Z", "markers": [], "duration": 3.4})");
    writeFile(root / "Templates" / "Templates.m4a", "x");
    writeFile(root / "Capture" / "Capture.caf", "x");

    auto listed = runCommand(devtool(root) + " recordings " + shellQuote(root.path().string()));
    ASSERT_EQ(listed.status, 0);
    const json recordings = json::parse(listed.output)["recordings"];
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(recordings[0]["title"], "Talk");
    EXPECT_EQ(recordings[0]["date"], "2025-03-14T09:26:53Z");
    EXPECT_EQ(recordings[0]["duration"], 12.5);
    EXPECT_EQ(recordings[0]["audio"], nullptr);
    EXPECT_EQ(recordings[0]["transcript"], (root / "Talk" / "Talk.json").string());
    EXPECT_EQ(recordings[0]["color"], "blue");
    EXPECT_EQ(recordings[1]["title"], "Older");
    EXPECT_EQ(recordings[1]["audio"], (root / "Older" / "Older.mp3").string());
    EXPECT_EQ(recordings[1]["duration"], 3.4);
    EXPECT_EQ(recordings[1]["section"], "2 januari 2024");

    auto renamed = runCommand(devtool(root) + " rename " + shellQuote((root / "Talk").string()) + " 'Older'");
    ASSERT_EQ(renamed.status, 0);
    EXPECT_EQ(json::parse(renamed.output)["title"], "Older 2");
    EXPECT_EQ(json::parse(tovik::test::readFile(root / "Older 2" / "Older 2.json"))["title"], "Older 2");
    EXPECT_EQ(runCommand(devtool(root) + " rename " + shellQuote((root / "missing").string()) + " x 2>/dev/null").status, 1);
}

}  // namespace
