// The tovik program on a private desktop: a session bus, an X server with a window manager and
// an XEmbed tray, the private sound server and a fresh home (tools/rig/app-rig).
#include "app/files/RecordingSidecar.h"
#include "speech/models/SHA256.h"
#include "tests/app/capture/CaptureTestSupport.h"
#include "tests/support/HttpRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <utime.h>

extern char** environ;

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

// The program's test build: the program with the hooks that the settings TOVIK_TEST_* drive.
const fs::path program = test::buildDir() / "app" / "tovik-test";
const fs::path rig = test::sourceDir() / "tools" / "rig" / "app-rig";

class Desktop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(runCommand(shellQuote(rig.string()) + " start " + shellQuote(dir.path().string()) + " >/dev/null")
                      .status,
                  0);
        home = dir / "home";
        music = home / "Music" / "Tovik";
        // The program's resources: none unless a test puts them there (whatever lock the build ships).
        resources = dir / "resources";
        fs::create_directories(resources);
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        runCommand(shellQuote(rig.string()) + " stop " + shellQuote(dir.path().string()));
    }

    // A shell command line in the desktop's environment.
    std::string inDesktop(const std::string& command, const std::string& extra = "") const {
        return "set -a; . " + shellQuote((dir / "env").string()) + "; set +a; " + extra + " " + command;
    }

    // Starts the program in the background, in the desktop's environment with the state hook on
    // and the extra settings ("NAME=value").
    void start(const std::vector<std::string>& extra = {}) {
        std::map<std::string, std::string> settings;
        const auto add = [&](const std::string& entry) {
            const auto equals = entry.find('=');
            if (equals != std::string::npos) {
                settings[entry.substr(0, equals)] = entry.substr(equals + 1);
            }
        };
        for (char** entry = environ; *entry; ++entry) {
            add(*entry);
        }
        std::istringstream lines(test::readFile(dir / "env"));
        for (std::string line; std::getline(lines, line);) {
            add(line);
        }
        add("TOVIK_TEST_STATE=" + stateFile().string());
        add("TOVIK_RESOURCES=" + resources.string());
        for (const auto& entry : extra) {
            add(entry);
        }
        std::vector<std::string> environment;
        for (const auto& [name, value] : settings) {
            environment.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir / "app.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The test build runs under the program's name, which X gives its windows as their class.
        std::string path = program.string();
        std::string name = "tovik";
        char* argv[] = {name.data(), nullptr};
        ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    fs::path stateFile() const { return dir / "state.json"; }

    // Waits up to thirty seconds for a state that passes the check (the desktops of other tests may
    // run beside this one on a busy machine).
    nlohmann::json waitForState(const std::function<bool(const nlohmann::json&)>& ready) const {
        nlohmann::json state;
        for (int attempt = 0; attempt < 300; ++attempt) {
            try {
                state = nlohmann::json::parse(test::readFile(stateFile()));
                if (ready(state)) {
                    return state;
                }
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "state never ready: " << state.dump() << "\n" << test::readFile(dir / "app.log");
        return state;
    }

    // Sends the signal and answers the program's exit status (-1 after ten seconds).
    int stopWith(int signal) {
        ::kill(pid, signal);
        for (int attempt = 0; attempt < 100; ++attempt) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }

    // The recordings folder holds one recording of about `seconds`, converted, its sidecar complete.
    void expectOneFinishedRecording(double seconds) const {
        const auto folders = recordingFolders();
        ASSERT_EQ(folders.size(), 1u) << test::readFile(dir / "app.log");
        const auto folder = folders[0];
        EXPECT_TRUE(fs::exists(folder / (folder.filename().string() + ".m4a"))) << test::readFile(dir / "app.log");
        EXPECT_FALSE(fs::exists(folder / (folder.filename().string() + ".caf")));
        const auto sidecar = nlohmann::json::parse(test::readFile(folder / ".tovik.json"));
        EXPECT_FALSE(sidecar.contains("recording")) << sidecar.dump();
        EXPECT_NEAR(sidecar.value("duration", 0.0), seconds, 1.0) << sidecar.dump();
    }

    // The release's model folders from the test models ("sayo", the recogniser; "hulo", the
    // labeller) and their lock among the program's resources, as the build ships it.
    fs::path makeModelRelease() const {
        const auto release = dir / "release";
        for (const char* file : {"encoder.mlmodelc/model.pt", "mel.mlmodelc/model.pt", "decoder.mlmodelc/model.pt",
                                 "meta.json", "vocab.json", "embedding.f16"}) {
            fs::create_directories((release / "sayo" / file).parent_path());
            fs::copy_file(test::testModelsDir() / "recogniser" / file, release / "sayo" / file);
        }
        fs::copy(test::testModelsDir() / "labeller" / "good", release / "hulo", fs::copy_options::recursive);
        const auto lock = runCommand(shellQuote(test::devtoolPath().string()) + " model-lock " +
                                     shellQuote(release.string()) +
                                     " --model sayo=corvent-labs/sayo@v0.5.0 --model hulo=corvent-labs/hulo@v0.3.4");
        EXPECT_EQ(lock.status, 0) << lock.output;
        test::writeFile(resources / "models.lock.json", lock.output);
        return release;
    }

    // The recording folders made under the recordings folder.
    std::vector<fs::path> recordingFolders() const {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(music)) {
            if (entry.is_directory() && entry.path().filename().string().rfind("Opname ", 0) == 0) {
                folders.push_back(entry.path());
            }
        }
        return folders;
    }

    test::TempDir dir;
    fs::path home, music, resources;
    pid_t pid = -1;
};

const auto launched = [](const nlohmann::json& state) { return state.value("launchTaskFinished", false); };

TEST_F(Desktop, TrayIconIsEmbeddedAndASecondLaunchHandsOver) {
    // The recogniser's files are present: the check three seconds after launch warms the models.
    for (const char* name :
         {"encoder.mlmodelc/model.pt", "mel.mlmodelc/model.pt", "decoder.mlmodelc/model.pt", "meta.json",
          "vocab.json", "embedding.f16"}) {
        test::writeFileInNewFolders(music / ".models" / "sayo" / name);
    }
    start();
    const auto state = waitForState(launched);
    EXPECT_EQ(state["tray"]["systemTrayAvailable"], true);
    EXPECT_EQ(state["tray"]["visible"], true);
    EXPECT_EQ(state["tray"]["tooltip"], "Tovik");
    EXPECT_EQ(state["activity"]["showsWelcome"], true);
    EXPECT_EQ(state["activity"]["welcomeStep"], 1);

    // The icon's window sits inside the tray host's panel.
    const auto tree = runCommand(inDesktop("xwininfo -root -tree")).output;
    const auto panel = tree.find("\"panel\": (\"panel\" \"trayer\")");
    ASSERT_NE(panel, std::string::npos) << tree;
    EXPECT_NE(tree.find("\"Tovik\": (\"tovik\" \"Tovik\")", panel), std::string::npos) << tree;
    const auto shot = dir / "screen.png";
    EXPECT_EQ(runCommand(inDesktop("import -window root " + shellQuote(shot.string()))).status, 0);
    EXPECT_GT(fs::file_size(shot), 0u);

    // The first launch stores its bookkeeping.
    const auto standard = nlohmann::json::parse(test::readFile(home / ".config" / "Tovik" / "com.harloven.tovik.json"));
    EXPECT_EQ(standard["onboardingVersion"], 1);
    EXPECT_TRUE(standard.contains("lastLaunchedBuild"));

    const auto second = runCommand(inDesktop(shellQuote(program.string()) + " 2>&1"));
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.output.find("running already"), std::string::npos);
    waitForState([](const nlohmann::json& state) { return state.value("reopens", 0) == 1; });

    const auto warmed = waitForState([](const nlohmann::json& state) { return state["speechModelWarmUps"] == 1; });
    EXPECT_TRUE(warmed["modelsLine"].is_null());  // no download runs for models already there
    EXPECT_EQ(stopWith(SIGTERM), 0);
}

TEST_F(Desktop, LaunchTaskRenamesCleansAndOffersRecovery) {
    fs::create_directories(music / "2024-03-05_14-30");
    const auto old = music / "Oud" / "Oud.converting.m4a";
    const auto young = music / "Jong" / "Jong.converting.m4a";
    test::writeFileInNewFolders(old);
    test::writeFileInNewFolders(young);
    const time_t twoHoursAgo = ::time(nullptr) - 7200;
    struct utimbuf times {twoHoursAgo, twoHoursAgo};
    ASSERT_EQ(::utime(old.c_str(), &times), 0);
    const auto capture = music / "Onderbroken" / "Onderbroken.caf";
    fs::create_directories(capture.parent_path());
    test::writeToneCapture(capture, 48000);

    // The recovery question is answered "Later".
    start({"TOVIK_TEST_ALERT_ANSWERS=1"});
    const auto state = waitForState(launched);
    EXPECT_EQ(state["alerts"], nlohmann::json::array({"Onafgemaakte opname gevonden"}));
    EXPECT_TRUE(fs::exists(capture));
    EXPECT_FALSE(fs::exists(music / "2024-03-05_14-30"));
    bool renamed = false;
    for (const auto& entry : fs::directory_iterator(music)) {
        renamed = renamed || entry.path().filename().string().rfind("Opname ", 0) == 0;
    }
    EXPECT_TRUE(renamed);
    for (int attempt = 0; attempt < 50 && fs::exists(old); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_EQ(stopWith(SIGTERM), 0);
    EXPECT_NE(test::readFile(dir / "app.log").find("Tovik: removed 1 leftover temporary files"), std::string::npos);

    // The next launch asks again; "Zet om" converts it.
    fs::remove(stateFile());
    start({"TOVIK_TEST_ALERT_ANSWERS=0"});
    const auto second = waitForState([&](const nlohmann::json& state) {
        return launched(state) && state["finishing"] == 0 && !state["lastRecording"].is_null();
    });
    // A second launch of the same build: no welcome, and the permission check follows.
    EXPECT_EQ(second["activity"]["showsWelcome"], false);
    EXPECT_EQ(second["permissionCheckScheduled"], true);
    EXPECT_FALSE(fs::exists(capture));
    EXPECT_TRUE(fs::exists(music / "Onderbroken" / "Onderbroken.m4a"));
    EXPECT_EQ(stopWith(SIGINT), 0);
}

TEST_F(Desktop, SigtermWhileRecordingLeavesAFinishedRecording) {
    // The first recording's notice is accepted; the hook starts the recording after the launch.
    start({"TOVIK_TEST_ALERT_ANSWERS=0", "TOVIK_TEST_RECORD=0"});
    const auto recording = waitForState([](const nlohmann::json& state) {
        return state["activity"].value("isRecording", false);
    });
    ASSERT_TRUE(recording["activity"].value("isRecording", false));
    EXPECT_EQ(recording["tray"]["tooltip"], "Tovik neemt op");
    EXPECT_EQ(recording["alerts"], nlohmann::json::array({"Vertel het als je opneemt"}));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(stopWith(SIGTERM), 0);

    expectOneFinishedRecording(2.0);
}

TEST_F(Desktop, AStoppedRecordingIsFinishedAndQueuedForItsTranscript) {
    start({"TOVIK_TEST_ALERT_ANSWERS=0", "TOVIK_TEST_RECORD=2"});
    // Without speech models the queue answers the job with its alert; without a lock among the
    // resources nothing is downloaded and the model line stays hidden.
    const auto state = waitForState([](const nlohmann::json& state) { return state["alerts"].size() == 2; });
    EXPECT_EQ(state["alerts"], nlohmann::json::array({"Vertel het als je opneemt", "Geen transcriptie"}));
    EXPECT_TRUE(state["modelsLine"].is_null());
    const auto finished = waitForState([](const nlohmann::json& state) {
        return !state["activity"].value("isRecording", true) && !state["lastRecording"].is_null();
    });
    EXPECT_EQ(finished["tray"]["tooltip"], "Tovik");
    expectOneFinishedRecording(2.0);
    EXPECT_EQ(stopWith(SIGTERM), 0);
}

TEST_F(Desktop, ModelsFromALocalMirrorAreInstalledAndTheRecogniserLoadsOnce) {
    const auto release = makeModelRelease();
    // The hub knows none of the files (404): each comes from the mirror, the first one slowly.
    test::HttpRig mirror;
    const auto lock = nlohmann::json::parse(test::readFile(resources / "models.lock.json"));
    for (const auto& [model, entry] : lock.items()) {
        for (const auto& [path, file] : entry["files"].items()) {
            nlohmann::json answer = {{"bodyFile", (release / model / path).string()}};
            if (model == "hulo" && path == "coreml-fp16/encoder_30000.mlmodelc/model.pt") {
                answer["delay"] = 1.0;
            }
            mirror.setRoute("/models/" + model + "/" + entry["commit"].get<std::string>() + "/" + path, answer);
        }
    }
    // The recording runs while the models arrive; its transcript needs them.
    start({"TOVIK_HUB_ENDPOINT=" + mirror.url(), "TOVIK_MIRROR_ENDPOINT=" + mirror.url(), "TOVIK_TEST_ALERT_ANSWERS=0",
           "TOVIK_TEST_RECORD=4"});
    const auto downloading = waitForState([](const nlohmann::json& state) { return !state["modelsLine"].is_null(); });
    EXPECT_EQ(downloading["modelsLine"], "Spraakmodellen downloaden… 0%");

    // Ready: the line goes, the finished download and the check after three seconds both warm the
    // recogniser, which loads once; the labeller waits for the first speakers to label.
    const auto warmed = waitForState([](const nlohmann::json& state) {
        return state["speechModelWarmUps"] == 2 && state["speechModelLoads"]["recogniser"] == 1;
    });
    EXPECT_TRUE(warmed["modelsLine"].is_null());
    EXPECT_EQ(warmed["speechModelLoads"]["labeller"], 0);
    const auto models = home / "Music" / "Tovik" / ".models";
    EXPECT_EQ(test::readFile(models / ".lock-sha256"), SHA256::hash(test::readFile(resources / "models.lock.json")));
    EXPECT_EQ(test::readFile(models / "sayo" / "meta.json"), test::readFile(release / "sayo" / "meta.json"));
    EXPECT_FALSE(fs::exists(models / ".download"));
    EXPECT_EQ(mirror.count("/corvent-labs/sayo/resolve/v0.5.0/meta.json"), 1u);
    EXPECT_EQ(mirror.count("/models/sayo/v0.5.0/meta.json"), 1u);

    // The recording is transcribed by the recogniser the warm-up loaded.
    const auto transcribed = waitForState([](const nlohmann::json& state) {
        return !state["lastRecording"].is_null() && state["activity"]["transcribing"].is_null() &&
               !state["activity"].value("isRecording", true);
    });
    const auto folders = recordingFolders();
    ASSERT_EQ(folders.size(), 1u);
    for (int attempt = 0; attempt < 100 && !fs::exists(folders[0] / (folders[0].filename().string() + ".json"));
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(fs::exists(folders[0] / (folders[0].filename().string() + ".json"))) << test::readFile(dir / "app.log");
    const auto after = waitForState([](const nlohmann::json&) { return true; });
    EXPECT_EQ(after["alerts"], nlohmann::json::array({"Vertel het als je opneemt"}));
    EXPECT_EQ(after["speechModelLoads"]["recogniser"], 1);
    EXPECT_EQ(stopWith(SIGTERM), 0);

    // The next launch finds the models installed: nothing is fetched, the installer is ready at
    // once and both warm-ups run again on the new process's transcriber.
    const size_t requests = mirror.requests().size();
    fs::remove(stateFile());
    start({"TOVIK_HUB_ENDPOINT=" + mirror.url(), "TOVIK_MIRROR_ENDPOINT=" + mirror.url()});
    const auto again = waitForState([](const nlohmann::json& state) {
        return state["speechModelWarmUps"] == 2 && state["speechModelLoads"]["recogniser"] == 1;
    });
    EXPECT_TRUE(again["modelsLine"].is_null());
    EXPECT_EQ(mirror.requests().size(), requests);
    EXPECT_EQ(stopWith(SIGTERM), 0);
}

TEST_F(Desktop, WithAnUnreachableMirrorTheModelLineSaysSoAndRecordingStillWorks) {
    makeModelRelease();
    // Nothing listens on the hub's and the mirror's port.
    start({"TOVIK_HUB_ENDPOINT=http://127.0.0.1:1", "TOVIK_MIRROR_ENDPOINT=http://127.0.0.1:1",
           "TOVIK_TEST_ALERT_ANSWERS=0", "TOVIK_TEST_RECORD=2"});
    const auto failed = waitForState([](const nlohmann::json& state) {
        return state["modelsLine"] == "Spraakmodellen niet gedownload. Probeer opnieuw" && state["alerts"].size() == 2;
    });
    EXPECT_EQ(failed["alerts"], nlohmann::json::array({"Vertel het als je opneemt", "Geen transcriptie"}));
    const auto finished = waitForState([](const nlohmann::json& state) {
        return !state["activity"].value("isRecording", true) && !state["lastRecording"].is_null();
    });
    EXPECT_EQ(finished["speechModelWarmUps"], 0);
    EXPECT_EQ(finished["speechModelLoads"]["recogniser"], 0);
    expectOneFinishedRecording(2.0);
    EXPECT_EQ(stopWith(SIGTERM), 0);
}

// Needs no private desktop: the program must stop before it would reach one.
TEST(NoDesktop, WithoutADisplayTheProgramSaysSo) {
    const auto result = runCommand("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= " +
                                   shellQuote(program.string()) + " 2>&1");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("DISPLAY is not set"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace tovik
