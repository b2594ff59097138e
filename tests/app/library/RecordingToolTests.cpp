#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
namespace fs = std::filesystem;

namespace tovik::test {

namespace {

// The tool reads no one's own preferences and speaks the default language.
std::string devtool(const TempDir& dir) {
    return devtoolCommand({"XDG_CONFIG_HOME=" + (dir / "config").string(), "LC_ALL=C.UTF-8", "LANGUAGE="});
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

    // A file that could not follow the folder's new name fails the command, which says what happened.
    writeFile(root / "Older 2" / "Newer.json", "theirs");
    auto partly = runCommand(devtool(root) + " rename " + shellQuote((root / "Older 2").string()) + " 'Newer' 2>&1");
    EXPECT_EQ(partly.status, 1);
    EXPECT_NE(partly.output.find("De opname heet nu Newer, maar niet al haar bestanden kregen de nieuwe naam"), std::string::npos)
        << partly.output;
    EXPECT_TRUE(fs::exists(root / "Newer" / "Older 2.json"));
}

TEST(RecordingTool, ScansAndSearchesThroughTheLibraryModel) {
    TempDir dir;
    const fs::path root = dir / "Tovik";
    const fs::path staging = dir / "staging";
    for (const fs::path& folder : {root / "Overleg Jan", root / "Weekstart", root / "Café", staging / "Staged"})
        fs::create_directories(folder);
    writeFile(root / "Overleg Jan" / "Overleg Jan.m4a", "x");
    writeFile(root / "Overleg Jan" / ".tovik.json", R"({"created": "2025-03-14T09:00:00Z", "markers": [], "duration": 61.5})");
    writeFile(root / "Weekstart" / "Weekstart.json",
              R"({"duration": 30, "segments": [{"speaker": "A", "words": [{"text": "Jansen"}, {"text": "komt"}]}]})");
    writeFile(root / "Weekstart" / ".tovik.json", R"({"created": "2025-03-15T09:00:00Z", "markers": [], "color": "navy"})");
    writeFile(root / "Café" / "Café.m4a", "x");
    writeFile(root / "Café" / ".tovik.json", R"({"created": "2025-03-13T09:00:00Z", "markers": []})");
    writeFile(staging / "Staged" / "Staged.m4a", "x");
    writeFile(staging / "Staged" / ".tovik.json", R"({"created": "2025-03-14T09:00:00Z", "markers": []})");

    const std::string command = devtool(dir) + " library " + shellQuote(root.string()) + " --staging " +
                                shellQuote(staging.string()) + " 2>/dev/null";
    auto all = runCommand(command);
    ASSERT_EQ(all.status, 0);
    const json listed = json::parse(all.output)["recordings"];
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0]["title"], "Weekstart");
    EXPECT_EQ(listed[0]["color"], "navy");
    EXPECT_EQ(listed[0]["preview"], "Jansen komt");
    EXPECT_EQ(listed[0]["duration"], 30);
    EXPECT_EQ(listed[1]["title"], "Overleg Jan");
    EXPECT_EQ(listed[1]["date"], "2025-03-14T09:00:00Z");
    EXPECT_EQ(listed[1]["preview"], nullptr);
    EXPECT_EQ(listed[2]["folder"], (staging / "Staged").string());
    EXPECT_EQ(listed[3]["title"], "Café");

    auto jan = runCommand(command + " --search jan");
    ASSERT_EQ(jan.status, 0);
    const json found = json::parse(jan.output)["recordings"];
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["title"], "Weekstart");
    EXPECT_EQ(found[1]["title"], "Overleg Jan");
}

}  // namespace

}  // namespace tovik::test
