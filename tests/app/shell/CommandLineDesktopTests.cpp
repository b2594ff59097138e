// The tovik program's command line, run as a person runs it from a terminal: the usage, the version
// and the errors, with no display, on the private desktop of tools/rig/app-rig without a Tovik,
// and beside a running one, which only an action reaches.
#include "tests/support/AppRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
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

fs::path installedProgram() { return test::buildDir() / "app" / "tovik"; }

struct Line {
    std::string arguments;
    int status;
    std::string out;  // in the standard output; empty: the output is empty
    std::string err;  // in the error output; empty: it is empty
    // An option the program does not know, or one of the toolkit's: told apart only once the
    // application has a display to take the toolkit's out.
    bool waitsForTheDisplay = false;
};

const std::string usageStart = "Usage: tovik [options]\n";

// What a person meets. The toolkit's own options ("-reverse") are taken out by the application, so
// they run; where there is no display an option the program does not know can only be told after
// the display is there.
const std::vector<Line> lines = {
    {"--help", 0, usageStart, ""},
    {"-h", 0, usageStart, ""},
    {"--help --action record", 0, usageStart, ""},
    {"-hv", 0, usageStart, ""},
    {"--version", 0, "Tovik ", ""},
    {"-v", 0, "Tovik ", ""},
    {"--action=dance", 2, "", "tovik: unknown action dance (record, dictate or mark).\n\n" + usageStart},
    {"--action dance", 2, "", "tovik: unknown action dance (record, dictate or mark).\n\n" + usageStart},
    {"--action=", 2, "", "tovik: unknown action  (record, dictate or mark)."},
    {"--action", 2, "", "tovik: Missing value after '--action'.\n\n" + usageStart},
    {"stray", 2, "", "tovik: unexpected argument stray.\n\n" + usageStart},
    {"-reverse --help", 0, usageStart, "", true},
    {"--bogus", 2, "", "tovik: Unknown option 'bogus'.\n\n" + usageStart, true},
};

class CommandLineDesktop : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::startAppRig(dir.path())); }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        test::stopAppRig(dir.path());
    }

    struct Ran {
        int status;
        std::string out, err;
    };
    // One command line with the standard and the error output apart. A program that wrongly stays
    // (it started Tovik) is ended by the deadline of `timeout`, which only ends a test that hangs.
    Ran run(const fs::path& program, const std::string& arguments, const std::string& environment) const {
        const fs::path out = dir / "out", err = dir / "err";
        const auto result = runCommand(environment + " timeout -s KILL 120 " + shellQuote(program.string()) + " " +
                                       arguments + " >" + shellQuote(out.string()) + " 2>" + shellQuote(err.string()));
        return {result.status, test::readFile(out), test::readFile(err)};
    }

    void expectAnswers(const fs::path& program, const std::string& environment, bool display) const {
        for (const Line& line : lines) {
            SCOPED_TRACE(program.filename().string() + " " + line.arguments);
            const Ran ran = run(program, line.arguments, environment);
            if (!display && line.waitsForTheDisplay) {
                EXPECT_EQ(ran.status, 1);
                EXPECT_NE(ran.err.find("DISPLAY is not set"), std::string::npos) << ran.err;
                continue;
            }
            EXPECT_EQ(ran.status, line.status) << ran.out << ran.err;
            if (line.out.empty()) EXPECT_EQ(ran.out, "");
            else EXPECT_EQ(ran.out.rfind(line.out, 0), 0u) << ran.out;
            if (line.err.empty()) EXPECT_EQ(ran.err, "");
            else EXPECT_EQ(ran.err.rfind(line.err, 0), 0u) << ran.err;
            // The usage names every option a person may give and every action, nothing internal.
            const std::string& usage = line.status == 0 ? ran.out : ran.err;
            if (usage.find(usageStart) == std::string::npos) continue;
            for (const char* part : {"-h, --help", "-v, --version", "--action <record|dictate|mark>", "\"record\"",
                                     "\"dictate\"", "\"mark\""}) {
                EXPECT_NE(usage.find(part), std::string::npos) << part << "\n" << usage;
            }
            EXPECT_EQ(usage.find("restart-after"), std::string::npos) << usage;
        }
    }

    std::string inDesktop(const std::string& command) const { return test::inAppRig(dir.path(), command); }

    void start(const std::vector<std::string>& extra) {
        fs::create_directories(dir / "resources");
        pid = test::startInRig(dir.path(), dir / "app.log", {"TOVIK_TEST_STATE=" + stateFile().string(), "TOVIK_RESOURCES=" + (dir / "resources").string()}, extra);
        ASSERT_GT(pid, 0);
    }
    fs::path stateFile() const { return dir / "state.json"; }
    nlohmann::json waitForState(const std::function<bool(const nlohmann::json&)>& ready) const {
        return test::waitForStateFile(stateFile(), ready, dir / "app.log");
    }
    bool tovikOnTheBus() const {
        return runCommand(inDesktop("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                    "org.freedesktop.DBus.NameHasOwner string:com.harloven.tovik"))
                   .output.find("boolean true") != std::string::npos;
    }

    test::TempDir dir;
    pid_t pid = -1;
};

TEST_F(CommandLineDesktop, TheUsageTheVersionAndErrorsAnswerAtOnceWithAndWithoutATovikRunning) {
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=";
    const std::string desktop = inDesktop("");
    expectAnswers(installedProgram(), noDisplay, false);
    expectAnswers(installedProgram(), desktop, true);
    EXPECT_FALSE(tovikOnTheBus()) << "none of them started Tovik";

    // Beside a running Tovik: the same answers, and none reaches it; an action does, with or
    // without "=". The recording's notice is answered (once: it is not asked again for the stop).
    start({"TOVIK_TEST_ALERT_ANSWERS=0"});
    waitForState([](const nlohmann::json& state) { return state.value("launchTaskFinished", false); });
    ASSERT_TRUE(tovikOnTheBus());
    for (const fs::path& program : {installedProgram(), test::tovikTestProgram()}) expectAnswers(program, desktop, true);
    const auto untouched = waitForState([](const nlohmann::json& state) { return state.contains("reopens"); });
    EXPECT_EQ(untouched["reopens"], 0);
    EXPECT_EQ(untouched["activity"]["isRecording"], false);

    for (const auto& [arguments, recording] :
         std::vector<std::pair<std::string, bool>>{{"--action=record", true}, {"--action record", false}}) {
        SCOPED_TRACE(arguments);
        const Ran handed = run(installedProgram(), arguments, desktop);
        EXPECT_EQ(handed.status, 0) << handed.err;
        EXPECT_EQ(handed.out + handed.err, "") << "an action hands over in silence";
        const bool recordingNow = recording;
        waitForState([recordingNow](const nlohmann::json& state) {
            return state["activity"]["isRecording"].get<bool>() == recordingNow;
        });
    }
    const auto after = waitForState([](const nlohmann::json& state) { return state["activity"]["isRecording"] == false; });
    EXPECT_EQ(after["reopens"], 0) << "an action does not bring the window forward";
}

}  // namespace
}  // namespace tovik
