// `cmake --install` into a prefix gives a tree that the desktop's checkers accept and from which
// the program starts and finds what it reads beside itself (share/tovik).
#include "tests/support/AppRig.h"
#include "tests/support/HttpRig.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

constexpr const char* desktopID = "com.harloven.tovik";

class InstalledTree : public testing::Test {
protected:
    void SetUp() override {
        prefix = dir / "pre fix";
        const auto installed = runCommand("cmake --install " + shellQuote(test::buildDir().string()) + " --prefix " +
                                          shellQuote(prefix.string()) + " 2>&1");
        ASSERT_EQ(installed.status, 0) << installed.output;
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (rigStarted) test::stopAppRig(rig.path());
    }

    test::TempDir dir;
    test::TempDir rig;
    bool rigStarted = false;
    fs::path prefix;
    pid_t pid = -1;
};

TEST_F(InstalledTree, HoldsWhatTheDesktopNeedsAndTheCheckersAccept) {
    const fs::path entry = prefix / "share/applications" / (std::string(desktopID) + ".desktop");
    const fs::path metainfo = prefix / "share/metainfo" / (std::string(desktopID) + ".metainfo.xml");
    for (const fs::path& file :
         {prefix / "bin/tovik", prefix / "share/tovik/Logo.png", prefix / "share/tovik/help/nl/index.html",
          prefix / "share/tovik/help/en/index.html", prefix / "share/tovik/help/help.css", entry, metainfo,
          prefix / "share/icons/hicolor/48x48/apps" / (std::string(desktopID) + ".png"),
          prefix / "share/icons/hicolor/256x256/apps" / (std::string(desktopID) + ".png"),
          prefix / "share/icons/hicolor/symbolic/apps/tovik-symbolic.svg",
          prefix / "share/icons/hicolor/symbolic/apps/tovik-recording-symbolic.svg"}) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
    EXPECT_EQ(fs::status(prefix / "bin/tovik").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // The launcher starts the installed program by its full path, quoted (the prefix has a space).
    EXPECT_NE(test::readFile(entry).find("\nExec=\"" + (prefix / "bin/tovik").string() + "\"\n"), std::string::npos)
        << test::readFile(entry);
    EXPECT_NE(test::readFile(entry).find("\nIcon=" + std::string(desktopID) + "\n"), std::string::npos);

    const auto desktop = runCommand("desktop-file-validate " + shellQuote(entry.string()) + " 2>&1");
    EXPECT_EQ(desktop.status, 0) << desktop.output;
    EXPECT_EQ(desktop.output, "");
    const auto appstream = runCommand("appstreamcli validate --no-net " + shellQuote(metainfo.string()) + " 2>&1");
    EXPECT_EQ(appstream.status, 0) << appstream.output;
    // The tree as a whole: the description's launchable entry and its icon are where it says.
    const auto tree = runCommand("appstreamcli validate-tree --no-net " + shellQuote(prefix.string()) + " 2>&1");
    EXPECT_EQ(tree.status, 0) << tree.output;
}

// The program started from the tree reads the model lock that a package ships in share/tovik (it
// asks the hub for the lock's file) and names its desktop entry to the media controls.
TEST_F(InstalledTree, TheProgramStartedFromItFindsItsResourcesAndNamesItsEntry) {
    test::HttpRig hub;
    test::writeFile(prefix / "share/tovik/models.lock.json",
                    R"({"sayo": {"repo": "corvent-labs/sayo", "commit": "c0ffee", "files": {"meta.json": )"
                    R"({"size": 2, "sha256": "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"}}}})");
    ASSERT_TRUE(test::startAppRig(rig.path()));
    rigStarted = true;
    // Nothing points the program at its resources: it finds them beside its own folder.
    const std::string command = test::inAppRig(
        rig.path(), "exec " + shellQuote((prefix / "bin/tovik").string()) + " >>" + shellQuote((dir / "app.log").string()) + " 2>&1",
        "unset TOVIK_RESOURCES TOVIK_MODELS_DIR; TOVIK_LOGIN_ITEM=1 TOVIK_HUB_ENDPOINT=" + hub.url() +
            " TOVIK_MIRROR_ENDPOINT=" + hub.url() + " export TOVIK_LOGIN_ITEM TOVIK_HUB_ENDPOINT TOVIK_MIRROR_ENDPOINT;");
    std::string shell = "/bin/sh", dashC = "-c", line = command;
    char* argv[] = {shell.data(), dashC.data(), line.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(test::waitUntil([&] { return hub.count("/corvent-labs/sayo/resolve/c0ffee/meta.json") > 0; }))
        << test::readFile(dir / "app.log");

    // The media controls' DesktopEntry is the installed entry's name.
    std::string entry;
    test::waitUntil([&] {
        const auto answer = runCommand(test::inAppRig(
            rig.path(), "dbus-send --session --print-reply=literal --dest=org.mpris.MediaPlayer2.tovik "
                        "/org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2 "
                        "string:DesktopEntry 2>/dev/null"));
        entry = answer.output;
        return answer.status == 0;
    });
    EXPECT_NE(entry.find(desktopID), std::string::npos) << entry;
    EXPECT_TRUE(fs::exists(prefix / "share/applications" / (std::string(desktopID) + ".desktop")));

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::readFile(dir / "app.log");
}

}  // namespace
}  // namespace tovik
