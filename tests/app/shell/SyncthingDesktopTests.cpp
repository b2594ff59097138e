// Two homes of the tovik program sharing their sync folder through two Syncthing instances on
// 127.0.0.1 (tools/rig/sync-rig), as two computers of one person: the launches leave a recording
// one recording whatever language and time zone each computer has, and switching sync off on one
// of them copies every recording it does not have, whole, without the sync client's leftovers.
#include "app/files/RecordingSidecar.h"
#include "app/library/Counterparts.h"
#include "speech/models/SHA256.h"
#include "tests/support/AppRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

fs::path syncRig() { return test::sourceDir() / "tools" / "rig" / "sync-rig"; }

// One computer: its home, its sync folder, its language and time zone.
struct Computer {
    fs::path home;
    std::string language;
    std::string timeZone;

    fs::path sync() const { return home / "Sync"; }
    fs::path music() const { return home / "Music" / "Tovik"; }
    std::vector<std::string> environment() const {
        return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                "XDG_DATA_HOME=" + (home / ".local" / "share").string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
                "TZ=" + timeZone, "LANG=" + std::string(language == "nl" ? "nl_NL.UTF-8" : "en_US.UTF-8")};
    }
    std::string shellEnvironment() const {
        std::string out = "env ";
        for (const auto& entry : environment()) out += shellQuote(entry) + " ";
        return out;
    }
};

class SyncedComputers : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::startAppRig(dir.path()));
        fs::create_directories(dir / "resources");
    }
    void TearDown() override {
        for (pid_t pid : running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (!rigDir.empty()) rig("stop");
        test::stopAppRig(dir.path());
    }

    // Both homes with sync on over their own side of the shared folder, and the two instances.
    void pair(const Computer& a, const Computer& b) {
        for (const Computer* computer : {&a, &b}) {
            fs::create_directories(computer->sync());
            fs::create_directories(computer->music());
            const fs::path config = computer->home / ".config" / "Tovik";
            test::writeFileInNewFolders(config / "com.harloven.tovik.json",
                                        nlohmann::json{{"onboardingVersion", 1},
                                                       {"AppleLanguages", {computer->language}}}
                                            .dump());
            test::writeFileInNewFolders(config / "com.harloven.tovik.shared.json",
                                        nlohmann::json{{"iCloudSync", true}, {"syncFolder", computer->sync().string()}}
                                            .dump());
        }
        if (!rigDir.empty()) rig("stop");
        rigDir = dir / ("syncthing-" + a.home.filename().string());
        const auto started = rig("start", shellQuote(a.sync().string()) + " " + shellQuote(b.sync().string()));
        ASSERT_EQ(started.status, 0) << started.output << test::readFile(rigDir / "a" / "syncthing.log");
    }

    test::CommandResult rig(const std::string& command, const std::string& arguments = "") {
        return runCommand(shellQuote(syncRig().string()) + " " + command + " " + shellQuote(rigDir.string()) +
                          " " + arguments + " 2>&1");
    }
    void settle() {
        const auto settled = rig("settle");
        ASSERT_EQ(settled.status, 0) << settled.output;
    }

    // The program's test build on the rig's desktop in the computer's home, until its launch task is
    // done; then quit as at logout.
    void launch(const Computer& computer, const std::string& name) {
        const fs::path state = dir / (name + ".state.json");
        const fs::path log = dir / (name + ".log");
        const pid_t pid = test::startInRig(dir.path(), log, {"TOVIK_TEST_STATE=" + state.string(), "TOVIK_RESOURCES=" + (dir / "resources").string(), "TOVIK_TEST_ALERT_ANSWERS=0"}, computer.environment());
        ASSERT_GT(pid, 0);
        running.push_back(pid);
        test::waitForStateFile(state, [](const nlohmann::json& s) { return s.value("launchTaskFinished", false); }, log);
        ::kill(pid, SIGTERM);
        int status = 0;
        ASSERT_TRUE(test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) << test::readFile(log);
        std::erase(running, pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::readFile(log);
    }

    // The devtool in the computer's home; its answer.
    nlohmann::json devtool(const Computer& computer, const std::string& arguments) {
        const auto result = runCommand(test::inAppRig(
            dir.path(), shellQuote(test::devtoolPath().string()) + " " + arguments + " 2>" + shellQuote((dir / "devtool.err").string()),
            computer.shellEnvironment()));
        EXPECT_EQ(result.status, 0) << arguments << ": " << result.output << test::readFile(dir / "devtool.err");
        try {
            return nlohmann::json::parse(result.output);
        } catch (const std::exception&) {
            ADD_FAILURE() << arguments << ": " << result.output;
            return nullptr;
        }
    }

    test::TempDir dir;
    fs::path rigDir;  // the instances of the pair in use
    std::vector<pid_t> running;
};

// The recordings of a folder (not hidden, not the templates), sorted.
std::vector<std::string> recordingsIn(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && !name.starts_with(".") && name != "Templates") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every file of a recording folder by name, as a digest of its bytes; a sync client's leftovers
// (files it was fetching when a newer version came) aside.
std::map<std::string, std::string> digests(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !isSyncProgramLeftover(name, folder.filename().string()))
            out[name] = SHA256::hash(test::readFile(entry.path()));
    }
    return out;
}

void makeAudio(const fs::path& file, int hertz, const std::string& extra = "") {
    const auto made = runCommand("ffmpeg -v error -y -f lavfi -i sine=f=" + std::to_string(hertz) +
                                 ":d=20 -ac 2 -ar 48000 -c:a aac " + extra + " " + shellQuote(file.string()) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
}

TEST_F(SyncedComputers, ADateNamedRecordingStaysOneOnComputersOfOtherLanguagesAndTimeZones) {
    struct Case {
        const char* name;
        Computer a, b;
    };
    const Case cases[] = {
        {"Dutch and English", {dir / "nl", "nl", "Europe/Amsterdam"}, {dir / "en", "en", "Europe/Amsterdam"}},
        {"two time zones", {dir / "ams", "nl", "Europe/Amsterdam"}, {dir / "utc", "nl", "UTC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pair(c.a, c.b);
        // A recording of the old days, named by its date, on the first computer and carried over.
        const std::string date = "2026-12-20_10-30";
        const fs::path folder = c.a.sync() / date;
        fs::create_directories(folder);
        makeAudio(folder / (date + ".m4a"), 440);
        test::writeFile(folder / (date + ".json"),
                        R"({"title": ")" + date + R"(", "audio": ")" + date + R"(.m4a", "segments": []})");
        test::writeFile(folder / ".tovik.json",
                        nlohmann::json{{"created", "2026-12-20T09:30:00Z"}, {"duration", 20}, {"markers", nlohmann::json::array()}}
                            .dump());
        settle();
        ASSERT_EQ(recordingsIn(c.b.sync()), std::vector<std::string>{date});
        const std::string transcript = digests(folder).at(date + ".json");

        // Each computer launched while the two are apart, as laptops are, then together again.
        ASSERT_EQ(rig("pause").status, 0);
        launch(c.a, std::string(c.name) + "-a");
        launch(c.b, std::string(c.name) + "-b");
        ASSERT_EQ(rig("resume").status, 0);
        settle();

        // One recording under its name on both, the same files on both. (Each launch gave it its
        // cover, which rewrites the program's own audio and sidecar: alike on both computers.)
        for (const Computer* computer : {&c.a, &c.b})
            EXPECT_EQ(recordingsIn(computer->sync()), std::vector<std::string>{date}) << computer->home;
        const auto onA = digests(c.a.sync() / date);
        EXPECT_EQ(onA, digests(c.b.sync() / date));
        EXPECT_EQ(onA.at(date + ".json"), transcript);
        EXPECT_TRUE(onA.contains(date + ".m4a"));
    }
}

TEST_F(SyncedComputers, SwitchingSyncOffCopiesEveryRecordingWholeAndNoLeftovers) {
    const Computer a{dir / "a", "nl", "Europe/Amsterdam"};
    const Computer b{dir / "b", "nl", "Europe/Amsterdam"};
    pair(a, b);

    // Four conversations of one length imported on A in one second: their files say when they
    // were made, the same moment for all four.
    for (int i = 0; i < 4; ++i) {
        const fs::path source = dir / ("talk-" + std::to_string(i) + ".m4a");
        makeAudio(source, 220 + 110 * i, "-metadata creation_time=2026-12-24T15:00:00Z");
        devtool(a, "import " + shellQuote(source.string()));
    }
    const std::vector<std::string> imported = recordingsIn(a.sync());
    ASSERT_EQ(imported.size(), 4u);
    std::set<std::string> created;
    for (const auto& name : imported)
        created.insert(nlohmann::json::parse(test::readFile(a.sync() / name / sidecarFileName))["created"].get<std::string>());
    EXPECT_EQ(created.size(), 1u) << "one moment";

    // One of them with everything the program keeps of a recording.
    const fs::path whole = a.sync() / imported[0];
    const std::string title = imported[0];
    test::writeFile(whole / (title + ".json"),
                    R"({"title": ")" + title + R"(", "audio": ")" + title + R"(.m4a", "segments": []})");
    test::writeFile(whole / (title + " Notulen.md"), "# Notulen\n\nAfspraken.\n");
    devtool(a, "markers-add " + shellQuote(whole.string()) + " 5 Begin");
    const auto covered = devtool(a, "embed-cover " + shellQuote(whole.string()));
    EXPECT_TRUE(covered["cover"].is_string()) << covered.dump();
    // A conflict copy Syncthing made of another's sidecar on A, carried to B like any file.
    test::writeFile(a.sync() / imported[1] / ".tovik.sync-conflict-20261224-150500-7GH2KLM.json", "{}");
    settle();
    ASSERT_EQ(recordingsIn(b.sync()), imported);
    for (const auto& name : imported) EXPECT_EQ(digests(b.sync() / name), digests(a.sync() / name)) << name;
    // And a file B was still fetching when its instance was stopped, as Syncthing leaves it.
    test::writeFile(b.sync() / imported[2] / (".syncthing." + imported[2] + ".m4a.tmp"), "half");

    const auto off = devtool(b, "sync off --answer Kopieer");
    EXPECT_EQ(off["syncOn"], false) << off.dump();
    EXPECT_EQ(off["report"]["copied"], 4) << off.dump();
    EXPECT_EQ(off["report"]["alreadyHere"], 0) << off.dump();
    EXPECT_EQ(off["report"]["failed"], nlohmann::json::array()) << off.dump();
    EXPECT_EQ(recordingsIn(b.music()), imported);
    for (const auto& name : imported) {
        for (const auto& entry : fs::directory_iterator(b.music() / name)) {
            const std::string file = entry.path().filename().string();
            EXPECT_EQ(file.find("sync-conflict"), std::string::npos) << name << "/" << file;
            EXPECT_EQ(file.find(".syncthing."), std::string::npos) << name << "/" << file;
        }
    }
    ASSERT_TRUE(fs::exists(b.sync() / imported[1] / ".tovik.sync-conflict-20261224-150500-7GH2KLM.json"))
        << "the sync folder keeps everything";
    std::map<std::string, std::string> expected = digests(whole);
    EXPECT_EQ(expected.size(), 6u) << "audio, transcript, summary, sidecar, markers, cover";
    EXPECT_EQ(digests(b.music() / title), expected) << "carried whole";
}

}  // namespace
}  // namespace tovik
