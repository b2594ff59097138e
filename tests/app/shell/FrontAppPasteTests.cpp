// Pasting into the window in front, on the private desktop of tools/rig/app-rig: a Qt line-edit
// window of this test program takes the keys, xclip reads the clipboard, xdotool holds keys.
#include "app/capture/DictationCapture.h"
#include "app/shell/FrontAppPaste.h"
#include "tests/support/AppRig.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

namespace tovik {
namespace {

using test::runCommand;
using test::shellQuote;

std::vector<std::string> logLines;

class PasteOnDesktop : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new test::TempDir;
        const test::CommandResult started = runCommand(shellQuote(test::appRig().string()) + " start " + shellQuote(dir->path()));
        ASSERT_EQ(started.status, 0);
        std::istringstream lines(started.output);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos) ::setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
        }
        static int argc = 1;
        static char name[] = "PasteTarget";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        display = new test::RigDisplay(dir->path());
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (std::string(context.category ? context.category : "") == "com.harloven.tovik.dictation")
                logLines.push_back(text.toStdString());
        });
    }
    static void TearDownTestSuite() {
        delete display;
        delete application;
        runCommand(shellQuote(test::appRig().string()) + " stop " + shellQuote(dir->path()));
        delete dir;
    }

    void SetUp() override {
        logLines.clear();
        edit = std::make_unique<QLineEdit>();
        edit->setWindowTitle("Paste target");
        edit->resize(400, 40);
        edit->show();
        edit->activateWindow();
        ASSERT_TRUE(waitFor([&] { return windowHasTheFocus(); })) << display->describeFocus();
    }
    void TearDown() override { xdotool("keyup ctrl"); }

    // Asks `done` once a round: a condition may count its rounds or act on what it sees.
    template <typename Condition>
    static bool waitFor(Condition done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= giveUp) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
    }

    static void xdotool(const std::string& arguments) {
        ASSERT_EQ(runCommand("xdotool " + arguments).status, 0) << arguments;
    }

    // What another client reads from the clipboard; this program owns it, so its event loop must
    // run while xclip asks.
    static std::string clipboardSeenByXclip() {
        QProcess xclip;
        xclip.start("xclip", {"-o", "-selection", "clipboard"});
        waitFor([&] { return xclip.state() == QProcess::NotRunning; });
        return xclip.readAllStandardOutput().toStdString();
    }

    PasteResult paste(const QString& text, bool keys = true) {
        std::optional<PasteResult> result;
        auto job = FrontAppPaste::start(text, keys, [&](const PasteResult& done) { result = done; });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        return result.value_or(PasteResult{});
    }

    // The window has the focus as the X server has it, where the keys go, and as Qt has it.
    bool windowHasTheFocus() const {
        return display->hasFocus(static_cast<test::RigDisplay::Window>(edit->winId())) && edit->hasFocus() &&
               QApplication::focusWindow() != nullptr;
    }

    static bool logged(const std::string& part) {
        for (const std::string& line : logLines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    static inline test::TempDir* dir = nullptr;
    static inline QApplication* application = nullptr;
    static inline test::RigDisplay* display = nullptr;
    std::unique_ptr<QLineEdit> edit;
};

TEST_F(PasteOnDesktop, PastesIntoTheFocusedWindowAndLeavesTheTextOnTheClipboard) {
    const PasteResult result = paste("hallo wereld ");
    EXPECT_EQ(result.outcome, PasteOutcome::pasted);
    EXPECT_EQ(result.waitedMs, 0);
    ASSERT_TRUE(waitFor([&] { return edit->text() == "hallo wereld "; })) << edit->text().toStdString();
    EXPECT_EQ(clipboardSeenByXclip(), "hallo wereld ");
    // The log names the window in front by its class.
    EXPECT_TRUE(logged("paste: Ctrl+V sent to PasteTarget after waiting 0 ms for modifiers")) << logLines.back();
}

TEST_F(PasteOnDesktop, ClipboardOnlyWhenNotAskedToPaste) {
    EXPECT_EQ(paste("alleen klembord ", false).outcome, PasteOutcome::clipboardOnly);
    EXPECT_EQ(clipboardSeenByXclip(), "alleen klembord ");
    EXPECT_EQ(edit->text(), "");
}

TEST_F(PasteOnDesktop, HeldModifierDelaysThePasteUntilItIsLetGo) {
    xdotool("keydown ctrl");
    std::optional<PasteResult> result;
    auto job = FrontAppPaste::start("na de toets ", true, [&](const PasteResult& done) { result = done; });
    ASSERT_TRUE(waitFor([&] { return job->polls() >= 4; }));
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(edit->text(), "");
    xdotool("keyup ctrl");
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(result->outcome, PasteOutcome::pasted);
    EXPECT_GE(result->waitedMs, 150);
    EXPECT_EQ(result->waitedMs % FrontAppPaste::pollMs, 0);
    EXPECT_TRUE(waitFor([&] { return edit->text() == "na de toets "; }));
}

TEST_F(PasteOnDesktop, ModifierHeldLongerThanTheLimitPastesAfterTwoSeconds) {
    xdotool("keydown shift");
    const PasteResult result = paste("toch ");
    xdotool("keyup shift");
    EXPECT_EQ(result.outcome, PasteOutcome::pasted);
    EXPECT_EQ(result.waitedMs, FrontAppPaste::maxPolls * FrontAppPaste::pollMs);
    EXPECT_TRUE(logged("after waiting 2000 ms for modifiers"));
}

TEST_F(PasteOnDesktop, KeyboardGrabOfAnotherClientGivesSecureInputAndNoKeys) {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    std::free(xcb_grab_keyboard_reply(
        other, xcb_grab_keyboard(other, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));

    const PasteResult result = paste("geheim ");

    // Every key would have gone to the grabbing client: it got none.
    xcb_generic_event_t* event = nullptr;
    int keys = 0;
    while ((event = xcb_poll_for_event(other))) {
        const uint8_t type = event->response_type & 0x7f;
        keys += type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE;
        std::free(event);
    }
    xcb_disconnect(other);
    EXPECT_EQ(result.outcome, PasteOutcome::secureInput);
    EXPECT_EQ(keys, 0);
    EXPECT_EQ(clipboardSeenByXclip(), "geheim ");
    EXPECT_EQ(edit->text(), "");
}

// Ctrl+V goes out whole or not at all: on an X server without XTest, and with no key left that
// types "v", the text stays on the clipboard, the window gets nothing and no Ctrl is left down.
TEST_F(PasteOnDesktop, WithoutWaysToSendBothKeysNothingIsSent) {
    // An X server of its own, without XTest, for the paste's connection (Qt's stays on the rig's).
    const auto displayFile = dir->path() / "bare-display";
    const auto started = runCommand("Xvfb -displayfd 3 -nolisten tcp -extension XTEST 3>" +
                                    shellQuote(displayFile.string()) + " >/dev/null 2>&1 & echo $!");
    const int bareServer = std::atoi(started.output.c_str());
    ASSERT_GT(bareServer, 0);
    ASSERT_TRUE(waitFor([&] { return !test::readFile(displayFile).empty(); }));
    std::string number = test::readFile(displayFile);
    number.erase(number.find_last_not_of("\n") + 1);
    {
        test::ScopedEnvironment display("DISPLAY", ":" + number);
        EXPECT_EQ(paste("zonder xtest ").outcome, PasteOutcome::notAllowed);
    }
    ::kill(bareServer, SIGTERM);
    EXPECT_TRUE(logged("paste: no X server with XTest"));
    EXPECT_EQ(clipboardSeenByXclip(), "zonder xtest ");

    // No key types "v" any more: Ctrl is not pressed on its own either.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_setup_t* setup = xcb_get_setup(other);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        other, xcb_get_keyboard_mapping(other, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
    ASSERT_NE(mapping, nullptr);
    const int perKey = mapping->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    const std::vector<xcb_keysym_t> none(static_cast<size_t>(perKey), 0);
    for (int key = 0; key < count; ++key) {
        for (int column = 0; column < perKey; ++column) {
            if (keysyms[key * perKey + column] == 0x0076) {
                xcb_change_keyboard_mapping(other, 1, static_cast<xcb_keycode_t>(setup->min_keycode + key),
                                            static_cast<uint8_t>(perKey), none.data());
                break;
            }
        }
    }
    std::free(mapping);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    xcb_disconnect(other);
    EXPECT_EQ(paste("zonder v ").outcome, PasteOutcome::notAllowed);
    EXPECT_TRUE(logged("paste: Ctrl+V could not be sent"));
    EXPECT_EQ(clipboardSeenByXclip(), "zonder v ");
    // A key typed now arrives as itself: with a Ctrl left down it would have cut instead.
    xdotool("type --delay 0 x");
    ASSERT_TRUE(waitFor([&] { return edit->text() == "x"; })) << edit->text().toStdString();
}

TEST_F(PasteOnDesktop, WaylandWindowInFrontGivesNotAllowedAndTheTextStaysOnTheClipboard) {
    test::ScopedEnvironment session("XDG_SESSION_TYPE", "wayland");
    // A native Wayland window in front leaves the focus with no X window; the window manager would
    // hand a lost focus back to an X window, so it goes first (each test has a desktop of its own).
    ASSERT_TRUE(test::stopWindowManager(dir->path()));
    // The focus is taken away until it stays away.
    ASSERT_TRUE(display->takeFocusAway());

    EXPECT_EQ(paste("in wayland ").outcome, PasteOutcome::notAllowed);
    EXPECT_EQ(clipboardSeenByXclip(), "in wayland ");
    // The window gets the focus back and still holds nothing: no keys went out.
    edit->activateWindow();
    ASSERT_TRUE(waitFor([&] { return windowHasTheFocus(); })) << display->describeFocus();
    xdotool("type --delay 0 x");
    ASSERT_TRUE(waitFor([&] { return edit->text() == "x"; })) << edit->text().toStdString();
}

}  // namespace
}  // namespace tovik
