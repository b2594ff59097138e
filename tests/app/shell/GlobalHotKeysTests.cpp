// Global hot keys and key names on a private X server (Xvfb), driven with xdotool.
#include "app/preferences/AppLanguage.h"
#include "app/preferences/Preferences.h"
#include "app/presentation/ShortcutModel.h"
#include "app/shell/GlobalHotKeys.h"
#include "app/shell/TovikApp.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tovik {
namespace {

using test::runCommand;
using test::shellQuote;

class HotKeysOnX : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new test::TempDir;
        const auto displayFile = *dir / "display";
        const std::string command = "exec Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>" +
                                    shellQuote(displayFile.string()) + " >/dev/null 2>&1";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&server, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        std::string number;
        // Xvfb writes the display number once it accepts clients.
        for (int tries = 0; tries < 1000 && number.empty(); ++tries) {
            std::ifstream(displayFile) >> number;
            if (number.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10), ::usleep(10'000);
        }
        ASSERT_FALSE(number.empty());
        display = ":" + number;
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    static void TearDownTestSuite() {
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        delete dir;
    }

    static void xdotool(const std::string& arguments) {
        ASSERT_EQ(runCommand("DISPLAY=" + display + " xdotool " + arguments).status, 0) << arguments;
    }

    // Runs the event loop until `done` holds (bounded only so a broken build fails, not hangs).
    template <typename Condition>
    static bool waitFor(Condition done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return done();
    }

    // Presses F12 through a grab of its own after `keys`: once it arrives, every event the keys
    // caused has been handled.
    void pressThenSettle(GlobalHotKeys& keys, const std::string& combination) {
        const auto settleId = static_cast<HotKeyId>(99);
        int settled = 0;
        ASSERT_EQ(keys.registerKey(settleId, {111, 0}, {[&] { ++settled; }, {}}), 0);
        xdotool(combination);
        xdotool("key F12");
        EXPECT_TRUE(waitFor([&] { return settled == 1; }));
        keys.unregisterKey(settleId);
    }

    // Offscreen for the toolkit; the hot keys connect to $DISPLAY themselves.
    QApplication& app = test::offscreenApplication();

    static inline test::TempDir* dir = nullptr;
    static inline pid_t server = 0;
    static inline std::string display;
};

// Another X client, holding the combination as a different program would.
struct OtherClient {
    OtherClient() : connection(xcb_connect(nullptr, nullptr)) {
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~OtherClient() { xcb_disconnect(connection); }
    int grab(uint8_t keycode, uint16_t modifiers) {
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_grab_key_checked(connection, 1, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC));
        const int code = error ? error->error_code : 0;
        std::free(error);
        return code;
    }
    xcb_connection_t* connection;
    xcb_window_t root;
};

constexpr uint16_t ctrlAltSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

TEST_F(HotKeysOnX, OnePressWithAndWithoutTheLocks) {
    GlobalHotKeys keys;
    int presses = 0;
    ASSERT_EQ(keys.registerKey(HotKeyId::record, defaultRecordShortcut, {[&] { ++presses; }, {}}), 0);
    for (const auto* locks : {"", "Num_Lock", "Caps_Lock", "Num_Lock Caps_Lock"}) {
        SCOPED_TRACE(locks);
        presses = 0;
        if (*locks) xdotool(std::string("key ") + locks);
        pressThenSettle(keys, "key ctrl+alt+super+r");
        if (*locks) xdotool(std::string("key ") + locks);
        EXPECT_EQ(presses, 1);
    }
    // Without all its modifiers the combination is not ours.
    presses = 0;
    pressThenSettle(keys, "key ctrl+alt+r");
    EXPECT_EQ(presses, 0);
}

// A key pressed while the program waits for the server's answer to another request comes in with
// that answer: it is handled then, not held back until the next key.
TEST_F(HotKeysOnX, APressThatCameWithAnAnswerIsHandledAtOnce) {
    GlobalHotKeys keys;
    int presses = 0;
    ASSERT_EQ(keys.registerKey(HotKeyId::record, defaultRecordShortcut, {[&] { ++presses; }, {}}), 0);
    QCoreApplication::processEvents();
    xdotool("key ctrl+alt+super+r");
    // Before the event loop has read the press, another grab waits for the server's answer, which
    // comes after the press on the connection.
    ASSERT_EQ(keys.registerKey(HotKeyId::mark, defaultMarkShortcut, {{}, {}}), 0);
    EXPECT_TRUE(waitFor([&] { return presses == 1; }));
}

TEST_F(HotKeysOnX, HeldKeyGivesOnePressAndOneRelease) {
    GlobalHotKeys keys;
    int presses = 0;
    int releases = 0;
    ASSERT_EQ(keys.registerKey(HotKeyId::dictate, defaultDictateShortcut,
                               {[&] { ++presses; }, [&] { ++releases; }}),
              0);
    // Held past the auto-repeat delay; the modifiers let go before the key still end it.
    pressThenSettle(keys, "keydown ctrl+alt+super+d sleep 1 keyup ctrl+alt+super keyup d");
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);
}

TEST_F(HotKeysOnX, TakenCombinationAnswersBadAccessAndLeavesNothingBehind) {
    OtherClient other;
    ASSERT_EQ(other.grab(27, ctrlAltSuper | XCB_MOD_MASK_2), 0);
    GlobalHotKeys keys;
    int presses = 0;
    EXPECT_EQ(keys.registerKey(HotKeyId::record, defaultRecordShortcut, {[&] { ++presses; }, {}}),
              GlobalHotKeys::badAccess);
    EXPECT_FALSE(keys.isRegistered(HotKeyId::record));
    keys.dispatch(HotKeyId::record, true);
    EXPECT_EQ(presses, 0);
    // The variants it did grab were given back: the other client can take them.
    EXPECT_EQ(other.grab(27, ctrlAltSuper), 0);
    // Another combination still registers.
    EXPECT_EQ(keys.registerKey(HotKeyId::dictate, defaultDictateShortcut, {[] {}, {}}), 0);
}

TEST_F(HotKeysOnX, UnregisteringFreesTheCombinationOnce) {
    GlobalHotKeys keys;
    ASSERT_EQ(keys.registerKey(HotKeyId::mark, defaultMarkShortcut, {[] {}, {}}), 0);
    // Two ids on one combination: letting one go keeps the other's grab.
    ASSERT_EQ(keys.registerKey(HotKeyId::record, defaultMarkShortcut, {[] {}, {}}), 0);
    keys.unregisterKey(HotKeyId::record);
    keys.unregisterKey(HotKeyId::record);
    OtherClient other;
    EXPECT_EQ(other.grab(58, ctrlAltSuper), GlobalHotKeys::badAccess);
    keys.unregisterKey(HotKeyId::mark);
    EXPECT_FALSE(keys.isRegistered(HotKeyId::mark));
    EXPECT_EQ(other.grab(58, ctrlAltSuper), 0);
}

TEST_F(HotKeysOnX, NoDisplayGivesAStatusNotACrash) {
    test::ScopedEnvironment noDisplay("DISPLAY", ":9999");
    GlobalHotKeys keys;
    EXPECT_EQ(keys.registerKey(HotKeyId::record, defaultRecordShortcut, {[] {}, {}}), GlobalHotKeys::noDisplay);
    EXPECT_FALSE(keys.isRegistered(HotKeyId::record));
    keys.unregisterKey(HotKeyId::record);
}

TEST_F(HotKeysOnX, DevtoolGrabsAsTheApplicationDoes) {
    const auto grab = [](const std::string& combination) {
        const auto result = runCommand("DISPLAY=" + display + " " + shellQuote(test::devtoolPath().string()) +
                                       " hotkey " + combination);
        EXPECT_EQ(result.status, 0);
        return nlohmann::json::parse(result.output);
    };
    const auto free = grab("ctrl+alt+super+r");
    EXPECT_EQ(free["status"], 0);
    EXPECT_EQ(free["shown"], "Ctrl+Alt+Super+R");
    EXPECT_EQ(grab("alt+shift+f5")["shown"], "Alt+Shift+F5");
    OtherClient other;
    ASSERT_EQ(other.grab(27, ctrlAltSuper), 0);
    EXPECT_EQ(grab("ctrl+alt+super+r")["status"], GlobalHotKeys::badAccess);
}

TEST_F(HotKeysOnX, KeyNamesFollowTheCurrentLayout) {
    EXPECT_EQ(displayText(defaultRecordShortcut), "Ctrl+Alt+Super+R");
    EXPECT_EQ(displayText({16, Shortcut::control}), "Ctrl+Y");
    ASSERT_EQ(runCommand("setxkbmap -display " + display + " de").status, 0);
    EXPECT_EQ(displayText({16, Shortcut::control}), "Ctrl+Z");
    EXPECT_EQ(displayText({6, Shortcut::control}), "Ctrl+Y");
    ASSERT_EQ(runCommand("setxkbmap -display " + display + " us").status, 0);
    EXPECT_EQ(displayText({16, Shortcut::control}), "Ctrl+Y");
}

// Dictation as the hot keys see it: starts, refusals while a recognition runs, and endings.
struct FakeDictation {
    bool capturing = false;
    bool recognising = false;
    int starts = 0;
    std::vector<std::string> endings;
    DictationControls controls() {
        return {[this] { return capturing; },
                [this] { return recognising; },
                [this] {
                    ++starts;
                    capturing = !recognising;
                },
                [this](const QString& reason) {
                    endings.push_back(reason.toStdString());
                    capturing = false;
                },
                [this] {
                    endings.push_back("cancel");
                    capturing = false;
                }};
    }
};

using Endings = std::vector<std::string>;

TEST_F(HotKeysOnX, DictateKeyTogglesAndPushesToTalkWhenHeld) {
    TovikApp tovik(ShellServices{});
    auto& keys = tovik.hotKeys().globalKeys();
    ASSERT_FALSE(tovik.hotKeys().registerHotKeys(defaultRecordShortcut, defaultDictateShortcut, defaultMarkShortcut, false));
    // Without dictation the key does nothing (the application's own is taken away: it would open
    // the microphone and ask its questions).
    tovik.hotKeys().setDictationControls({});
    pressThenSettle(keys, "key ctrl+alt+super+d");

    FakeDictation dictation;
    tovik.hotKeys().setDictationControls(dictation.controls());
    // A short press starts and its release keeps the dictation; the next press ends it, and the
    // release of that press does nothing more.
    pressThenSettle(keys, "key ctrl+alt+super+d");
    EXPECT_EQ(dictation.starts, 1);
    EXPECT_TRUE(dictation.capturing);
    EXPECT_EQ(dictation.endings, Endings{});
    pressThenSettle(keys, "key ctrl+alt+super+d");
    EXPECT_EQ(dictation.endings, Endings{"hotkey"});
    EXPECT_EQ(dictation.starts, 1);

    // Held past the push-to-talk time: the release ends it.
    pressThenSettle(keys, "keydown ctrl+alt+super+d sleep 1 keyup ctrl+alt+super keyup d");
    EXPECT_EQ(dictation.starts, 2);
    EXPECT_EQ(dictation.endings, (Endings{"hotkey", "key released"}));

    // While a recognition runs the start is refused and the release ends nothing.
    dictation.recognising = true;
    pressThenSettle(keys, "keydown ctrl+alt+super+d sleep 1 keyup ctrl+alt+super keyup d");
    EXPECT_EQ(dictation.starts, 3);
    EXPECT_EQ(dictation.endings, (Endings{"hotkey", "key released"}));
}

TEST_F(HotKeysOnX, ReturnEnterAndEscapeEndADictationOnlyWhileItRuns) {
    TovikApp tovik(ShellServices{});
    FakeDictation dictation;
    tovik.hotKeys().setDictationControls(dictation.controls());
    auto& keys = tovik.hotKeys().globalKeys();
    tovik.hotKeys().setDictationStopKeys(true);
    const struct {
        const char* key;
        const char* ending;
    } cases[] = {{"Return", "Return"}, {"KP_Enter", "Enter"}, {"Escape", "cancel"}};
    for (const auto& c : cases) {
        dictation.endings.clear();
        pressThenSettle(keys, std::string("key ") + c.key);
        EXPECT_EQ(dictation.endings, Endings{c.ending}) << c.key;
    }
    tovik.hotKeys().setDictationStopKeys(false);
    // The keys are given back to the other programs.
    OtherClient other;
    for (const uint8_t keycode : {36, 104, 9}) EXPECT_EQ(other.grab(keycode, 0), 0) << int(keycode);
}

TEST_F(HotKeysOnX, TakenCombinationsAreToldRecordFirstAndOnlyWhatRegisteredIsSaved) {
    auto& shared = sharedDefaults();
    for (const char* key : {PreferenceKey::recordShortcut, PreferenceKey::dictateShortcut, PreferenceKey::markShortcut}) shared.remove(key);
    OtherClient other;
    ASSERT_EQ(other.grab(27, ctrlAltSuper), 0);
    ASSERT_EQ(other.grab(40, ctrlAltSuper), 0);
    TovikApp tovik(ShellServices{});
    const auto message =
        tovik.hotKeys().registerHotKeys(defaultRecordShortcut, defaultDictateShortcut, defaultMarkShortcut, false);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message,
              "Ctrl+Alt+Super+R is al in gebruik door een andere app (fout 10). Start en stop opnames via het menu, "
              "of kies een andere sneltoets.\n\nCtrl+Alt+Super+D is al in gebruik door een andere app (fout 10). "
              "Dicteren kan via het menu, of kies een andere sneltoets.");
    EXPECT_FALSE(Shortcut::load(shared, PreferenceKey::recordShortcut));
    EXPECT_FALSE(Shortcut::load(shared, PreferenceKey::dictateShortcut));
    // Outside a recording the launch does not try the mark combination.
    EXPECT_EQ(tovik.hotKeys().hotKeyStatuses().count(HotKeyId::mark), 0u);
    EXPECT_EQ(tovik.hotKeys().hotKeyStatuses().at(HotKeyId::record), GlobalHotKeys::badAccess);
}

TEST_F(HotKeysOnX, ApplyingCombinationsKeepsTheLastThatWorkedAndLeavesNoStaleGrab) {
    auto& shared = sharedDefaults();
    for (const char* key : {PreferenceKey::recordShortcut, PreferenceKey::dictateShortcut, PreferenceKey::markShortcut}) shared.remove(key);
    TovikApp tovik(ShellServices{});
    const Shortcut ctrlShiftM{46, Shortcut::control | Shortcut::shift};
    // A free mark combination applied while nothing records: saved, then given back.
    ASSERT_FALSE(tovik.hotKeys().registerHotKeys(defaultRecordShortcut, defaultDictateShortcut, ctrlShiftM, true));
    EXPECT_EQ(Shortcut::load(shared, PreferenceKey::markShortcut), ctrlShiftM);
    EXPECT_EQ(Shortcut::load(shared, PreferenceKey::recordShortcut), defaultRecordShortcut);
    EXPECT_FALSE(tovik.hotKeys().globalKeys().isRegistered(HotKeyId::mark));
    OtherClient other;
    EXPECT_EQ(other.grab(58, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT), 0);

    // Another program holds the new record and mark combinations: both are told, the old ones stay
    // stored, and the record key's old grab is gone (nothing of it is ungrabbed again later).
    const Shortcut ctrlAltR{15, Shortcut::control | Shortcut::option};
    ASSERT_EQ(other.grab(27, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), 0);
    const auto message = tovik.hotKeys().registerHotKeys(ctrlAltR, defaultDictateShortcut, ctrlShiftM, true);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("Ctrl+Alt+R is al in gebruik door een andere app (fout 10). Start"), std::string::npos);
    EXPECT_NE(message->find("\n\nCtrl+Shift+M is al in gebruik door een andere app (fout 10). Markeren"),
              std::string::npos);
    EXPECT_EQ(Shortcut::load(shared, PreferenceKey::recordShortcut), defaultRecordShortcut);
    EXPECT_EQ(Shortcut::load(shared, PreferenceKey::markShortcut), ctrlShiftM);
    EXPECT_FALSE(tovik.hotKeys().globalKeys().isRegistered(HotKeyId::record));
    EXPECT_TRUE(tovik.hotKeys().globalKeys().isRegistered(HotKeyId::dictate));
    EXPECT_EQ(other.grab(27, ctrlAltSuper), 0);
}

// The dictate key through the desktop portal of a Wayland session (tools/rig/fake-portal on a
// private bus): activation is the press, deactivation the release.
TEST(HotKeysThroughThePortal, ActivationPressesDeactivationReleasesAndAPortalGoneIsTold) {
    test::TempDir folder;
    const test::PrivateBus bus(folder / "bus");
    const std::string& address = bus.address();
    const auto portal = test::sourceDir() / "tools" / "rig" / "fake-portal";
    const auto log = folder / "portal.log";
    const int fake = std::atoi(runCommand(shellQuote(portal.string()) + " " + shellQuote(address) + " " +
                                          shellQuote(log.string()) + " >/dev/null 2>&1 & echo $!")
                                   .output.c_str());
    const auto press = [&](const std::string& id, int heldMs) {
        return runCommand("dbus-send --bus=" + shellQuote(address) +
                          " --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop "
                          "org.freedesktop.portal.FakeControl.Press string:" + id + " uint32:" +
                          std::to_string(heldMs) + " >/dev/null 2>&1")
            .status;
    };
    test::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", address);
    test::offscreenApplication();
    std::vector<std::string> told;
    ShellServices services;
    services.alert = [&told](const Alert& alert) {
        told.push_back(alert.text);
        return 0;
    };
    TovikApp tovik(std::move(services));
    FakeDictation dictation;
    tovik.hotKeys().setDictationControls(dictation.controls());
    const auto portalUp = [&] {
        return runCommand("dbus-send --bus=" + shellQuote(address) +
                          " --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                          "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.portal.Desktop")
                   .output.find("boolean true") != std::string::npos;
    };
    for (int attempt = 0; attempt < 100 && !portalUp(); ++attempt) ::usleep(100'000);
    tovik.hotKeys().bindPortalShortcuts();
    // The portal answers the binding before it handles the presses below.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return std::filesystem::exists(log) && test::readFile(log).find("bind mark") != std::string::npos;
    }));

    ASSERT_EQ(press("dictate", 0), 0);
    ASSERT_TRUE(test::processEventsUntil([&] { return dictation.starts == 1; }));
    ASSERT_EQ(press("dictate", 0), 0);
    ASSERT_TRUE(test::processEventsUntil([&] { return !dictation.endings.empty(); }));
    EXPECT_EQ(dictation.endings, Endings{"hotkey"});
    ASSERT_EQ(press("dictate", 1000), 0);
    ASSERT_TRUE(test::processEventsUntil([&] { return dictation.endings.size() == 2; }));
    EXPECT_EQ(dictation.starts, 2);
    EXPECT_EQ(dictation.endings, (Endings{"hotkey", "key released"}));
    EXPECT_TRUE(told.empty());

    // The portal goes away: the user is told how to bind the desktop's own shortcuts instead.
    ::kill(fake, SIGTERM);
    ASSERT_TRUE(test::processEventsUntil([&] { return !told.empty(); }));
    EXPECT_NE(told[0].find("tovik --action dictate"), std::string::npos) << told[0];
}

}  // namespace
}  // namespace tovik
