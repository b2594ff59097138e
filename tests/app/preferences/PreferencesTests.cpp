#include "app/preferences/AppLanguage.h"
#include "app/preferences/LoginItem.h"
#include "app/strings/StringTable.h"
#include "app/preferences/Preferences.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace tovik {
namespace {

TEST(Preferences, TypedValuesSurviveAReopenAndKeepTheirTypesApart) {
    test::TempDir dir;
    const fs::path file = dir / "Tovik" / "prefs.json";
    {
        Preferences prefs(file);
        prefs.setBool("autoTranscribe", false);
        prefs.setNumber("player.rate", 1.25);
        prefs.setInteger("onboardingVersion", 1);
        prefs.setString("micUID", "alsa_input.usb");
        prefs.setData("player.lastPlayed", std::string("{\"created\":1}\0x", 15));
        prefs.setDictionary("player.positions", {{"100-60", 12.5}});
        prefs.setStringArray("AppleLanguages", {"en"});
    }
    Preferences prefs(file);
    EXPECT_EQ(prefs.boolValue("autoTranscribe"), false);
    EXPECT_EQ(prefs.numberValue("player.rate"), 1.25);
    EXPECT_EQ(prefs.integerValue("onboardingVersion"), 1);
    EXPECT_EQ(prefs.stringValue("micUID"), "alsa_input.usb");
    EXPECT_EQ(prefs.dataValue("player.lastPlayed"), std::string("{\"created\":1}\0x", 15));
    EXPECT_EQ(prefs.dictionaryValue("player.positions"), (nlohmann::json{{"100-60", 12.5}}));
    EXPECT_EQ(prefs.stringArrayValue("AppleLanguages"), std::vector<std::string>{"en"});
    // A value of another type reads as absent, never converted.
    EXPECT_FALSE(prefs.boolValue("onboardingVersion"));
    EXPECT_FALSE(prefs.numberValue("autoTranscribe"));
    EXPECT_FALSE(prefs.stringValue("player.lastPlayed"));
    EXPECT_FALSE(prefs.dictionaryValue("player.lastPlayed"));
    EXPECT_FALSE(prefs.dataValue("player.positions"));
    EXPECT_FALSE(prefs.stringValue("missing"));
    prefs.remove("micUID");
    EXPECT_FALSE(Preferences(file).contains("micUID"));
}

TEST(Preferences, BrokenFileIsKeptAsideAndTheNextWriteSucceeds) {
    test::TempDir dir;
    const fs::path file = dir / "prefs.json";
    for (const std::string& broken : {std::string("{\"micUID\": \"x\""), std::string("[1, 2]"), std::string("\xff\xfe")}) {
        test::writeFile(file, broken);
        Preferences prefs(file);
        EXPECT_FALSE(prefs.contains("micUID"));
        ASSERT_TRUE(prefs.keptAside());
        EXPECT_EQ(prefs.keptAside()->parent_path(), file.parent_path());
        EXPECT_EQ(test::readFile(*prefs.keptAside()), broken);
        prefs.setBool("iCloudSync", true);
        EXPECT_EQ(Preferences(file).boolValue("iCloudSync"), true);
        fs::remove(*prefs.keptAside());
    }
}

// Valid JSON, far under the size limit, nested deeper than copying or writing it can recurse.
TEST(Preferences, FileNestedTooDeepIsKeptAsideAndTheStoreStartsFromTheDefaults) {
    test::TempDir dir;
    const fs::path file = dir / "prefs.json";
    const int deep = 100'000;
    const std::string arrays = "{\"micUID\": \"x\", \"a\": " + std::string(deep, '[') + std::string(deep, ']') + "}";
    std::string objects = "{\"micUID\": \"x\", \"a\": ";
    for (int i = 0; i < deep; ++i) objects += "{\"b\":";
    objects += "1" + std::string(deep, '}') + "}";
    // As deep as a value of ours may be; brackets inside texts are no nesting.
    std::string usable = "{\"micUID\": \"[[[{{{\\\"\", \"a\": " + std::string(63, '[') + std::string(63, ']') + "}";
    for (const std::string& broken : {arrays, objects}) {
        test::writeFile(file, broken);
        Preferences prefs(file);
        EXPECT_FALSE(prefs.contains("micUID"));
        ASSERT_TRUE(prefs.keptAside());
        EXPECT_EQ(test::readFile(*prefs.keptAside()), broken);
        prefs.setBool("iCloudSync", true);
        EXPECT_EQ(Preferences(file).boolValue("iCloudSync"), true);
        fs::remove(*prefs.keptAside());

        // Another process puts such a file in place after the store opened: the next write
        // keeps this store's values and writes a usable file.
        test::writeFile(file, broken);
        prefs.setString("micUID", "y");
        const Preferences reopened(file);
        EXPECT_FALSE(reopened.keptAside());
        EXPECT_EQ(reopened.boolValue("iCloudSync"), true);
        EXPECT_EQ(reopened.stringValue("micUID"), "y");
        fs::remove(file);
    }
    test::writeFile(file, usable);
    Preferences prefs(file);
    EXPECT_FALSE(prefs.keptAside());
    EXPECT_EQ(prefs.stringValue("micUID"), "[[[{{{\"");
}

TEST(Preferences, ConcurrentWritersLoseNothingAndTheFileAlwaysParses) {
    test::TempDir dir;
    const fs::path file = dir / "prefs.json";
    Preferences prefs(file);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) prefs.setInteger("k" + std::to_string(t) + "-" + std::to_string(i), i);
        });
    for (auto& writer : writers) writer.join();
    Preferences reread(file);
    EXPECT_FALSE(reread.keptAside());
    for (int t = 0; t < 4; ++t) EXPECT_EQ(reread.integerValue("k" + std::to_string(t) + "-49"), 49);
}

TEST(Preferences, TwoProcessesWritingOneFileKeepEachOthersKeys) {
    test::TempDir dir;
    const fs::path file = dir / "prefs.json";
    // Both stores are open before either writes: each holds a copy without the other's keys.
    Preferences parent(file);
    parent.setString("shared", "before");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Preferences own(file);
        for (int i = 0; i < 200; ++i) own.setInteger("child-" + std::to_string(i), i);
        own.remove("shared");
        std::_Exit(0);
    }
    for (int i = 0; i < 200; ++i) parent.setInteger("parent-" + std::to_string(i), i);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    parent.setBool("last", true);

    Preferences reread(file);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(reread.integerValue("child-" + std::to_string(i)), i);
        EXPECT_EQ(reread.integerValue("parent-" + std::to_string(i)), i);
    }
    EXPECT_FALSE(reread.contains("shared")) << "a key the other process removed stays removed";
    EXPECT_EQ(parent.integerValue("child-199"), 199) << "a write takes in what the other process wrote";
}

TEST(Preferences, UnwritableFolderKeepsTheValueForThisRunWithoutThrowing) {
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    Preferences prefs(dir / "file" / "prefs.json");
    EXPECT_NO_THROW(prefs.setString("micUID", "a"));
    EXPECT_EQ(prefs.stringValue("micUID"), "a");
}

TEST(Preferences, ASaveKeepsAPrivateFilePrivateAndALinkALink) {
    test::TempDir dir;
    test::writeFile(dir / "prefs.json", "{}");
    ASSERT_EQ(::chmod((dir / "prefs.json").c_str(), 0600), 0);
    fs::create_symlink("prefs.json", dir / "linked.json");
    Preferences(dir / "linked.json").setString("micUID", "a");
    EXPECT_TRUE(fs::is_symlink(dir / "linked.json"));
    EXPECT_EQ(Preferences(dir / "prefs.json").stringValue("micUID"), "a");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "prefs.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(AppLanguage, OverrideIsMirroredIntoTheLanguageListOrRemoved) {
    test::TempDir dir;
    Preferences shared(dir / "shared.json");
    Preferences standard(dir / "standard.json");
    applyAppLanguage(shared, standard);
    EXPECT_FALSE(standard.contains("AppleLanguages"));

    shared.setString("appLanguage", "en");
    applyAppLanguage(shared, standard);
    EXPECT_EQ(standard.stringArrayValue("AppleLanguages"), std::vector<std::string>{"en"});
    // A second launch with the same choice writes nothing.
    const auto written = fs::last_write_time(dir / "standard.json");
    fs::last_write_time(dir / "standard.json", written - std::chrono::seconds(10));
    applyAppLanguage(shared, standard);
    EXPECT_EQ(fs::last_write_time(dir / "standard.json"), written - std::chrono::seconds(10));

    shared.setString("appLanguage", "");
    applyAppLanguage(shared, standard);
    EXPECT_FALSE(standard.contains("AppleLanguages"));
}

TEST(AppLanguage, StoredOverrideWinsElseTheSystemElseDutch) {
    test::TempDir dir;
    Preferences standard(dir / "standard.json");
    EXPECT_EQ(resolveLanguage(storedLanguageChoice(standard), {}), "nl");
    EXPECT_EQ(resolveLanguage(storedLanguageChoice(standard), {"C"}), "nl");
    EXPECT_EQ(resolveLanguage(storedLanguageChoice(standard), {"ja-JP", "pt-BR", "en-US"}), "pt");
    standard.setStringArray("AppleLanguages", {"de"});
    EXPECT_EQ(resolveLanguage(storedLanguageChoice(standard), {"en-US"}), "de");
    standard.setStringArray("AppleLanguages", {"xx"});
    EXPECT_EQ(resolveLanguage(storedLanguageChoice(standard), {"fr_FR"}), "nl");
}

TEST(AppLanguage, AppGroupSettingThatIsEmptyOrUnexpandedNamesNoGroup) {
    EXPECT_EQ(appGroupIdentifier("com.harloven.tovik.shared"), "com.harloven.tovik.shared");
    EXPECT_FALSE(appGroupIdentifier(""));
    EXPECT_FALSE(appGroupIdentifier("$(TEAM).com.harloven.tovik"));
}

// The login item is the application's desktop entry in the autostart folder; the entry of earlier
// builds (tovik.desktop) counts until the item is next written or removed.
TEST(LoginItem, IsTheApplicationsEntryInTheAutostartFolderAndReplacesTheEarlierOne) {
    test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const fs::path autostart = dir / "autostart";
    EXPECT_EQ(loginItemFile(), autostart / "com.harloven.tovik.desktop");
    EXPECT_FALSE(isLoginItem());

    test::writeFileInNewFolders(autostart / "tovik.desktop", "[Desktop Entry]\n");
    EXPECT_TRUE(isLoginItem());
    setLoginItem(true, "/opt/To vik/bin/tovik");
    EXPECT_FALSE(fs::exists(autostart / "tovik.desktop"));
    const std::string entry = test::readFile(loginItemFile());
    EXPECT_NE(entry.find("Exec=env TOVIK_LOGIN_ITEM=1 \"/opt/To vik/bin/tovik\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=com.harloven.tovik\n"), std::string::npos) << entry;
    const auto valid = test::runCommand("desktop-file-validate " + test::shellQuote(loginItemFile().string()) + " 2>&1");
    EXPECT_EQ(valid.status, 0) << valid.output;

    test::writeFile(autostart / "tovik.desktop", "[Desktop Entry]\n");
    setLoginItem(false, {});
    EXPECT_FALSE(isLoginItem());
    EXPECT_FALSE(fs::exists(autostart / "tovik.desktop"));
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tovik
