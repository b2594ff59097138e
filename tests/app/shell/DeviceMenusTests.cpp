// The microphone and output submenus: what they list, the lid mark, the missing stored
// microphone, a refused change, and a choice that really moves the sound server's default
// (a private PulseAudio server with null sinks, tools/rig/pulse-rig).
#include "app/preferences/AppLanguage.h"
#include "app/shell/CaptureWarnings.h"
#include "app/shell/DeviceMenus.h"
#include "tests/app/capture/PulseRig.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <QAction>
#include <QMenu>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace tovik {
namespace {

// Builds one listed device from its audio id, stable uid and shown name. The inner braces fill the
// nested device part and builtIn stays outside it, so tests that don't care about the lid can
// leave it out.
ListedDevice device(uint32_t id, const std::string& uid, const std::string& name, bool builtIn = false) {
    return {{id, uid, name}, builtIn};
}

// Flattens a submenu into one string per row, so a whole menu can be compared with a single
// vector. A separator becomes "—" and a checked row gets " ✓" appended: a checked "USB-microfoon"
// reads "USB-microfoon ✓".
std::vector<std::string> titles(const std::vector<DeviceMenuItem>& items) {
    std::vector<std::string> lines;
    for (const auto& item : items) {
        lines.push_back(item.separator ? "—" : item.title + (item.checked ? " ✓" : ""));
    }
    return lines;
}

TEST(DeviceMenuItems, MicrophonesByLidStoredChoiceAndEmptiness) {
    const std::vector<ListedDevice> inputs = {device(1, "pci-mic", "Interne microfoon", true),
                                              device(2, "usb-mic", "USB-microfoon")};
    const std::string note = "Geldt voor alle apps, ook om te bellen";
    const std::string missing = "Gekozen microfoon niet aangesloten, Tovik gebruikt de standaard";
    // current is the id that gets the check mark, while stored is the uid Tovik remembers; the two
    // vary independently. In the unplugged row, stored "usb-headset" matches neither "pci-mic" nor
    // "usb-mic", so the missing line appears before the separator while the check stays on id 1.
    // In the last row the separator and note remain even without inputs.
    const struct {
        const char* name;
        std::vector<ListedDevice> inputs;
        std::optional<uint32_t> current;
        bool lidClosed;
        std::optional<std::string> stored;
        std::vector<std::string> expected;
    } cases[] = {
        {"lid open", inputs, 1, false, std::nullopt, {"Interne microfoon ✓", "USB-microfoon", "—", note}},
        {"lid closed marks only the built-in one", inputs, 2, true, std::nullopt,
         {"Interne microfoon (uit: klep dicht)", "USB-microfoon ✓", "—", note}},
        {"stored microphone unplugged", inputs, 1, false, "usb-headset",
         {"Interne microfoon ✓", "USB-microfoon", missing, "—", note}},
        {"stored microphone present", inputs, 2, false, "usb-mic", {"Interne microfoon", "USB-microfoon ✓", "—", note}},
        {"no inputs", {}, std::nullopt, false, std::nullopt, {"—", note}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(titles(microphoneMenuItems(item.inputs, item.current, item.lidClosed, item.stored)), item.expected)
            << item.name;
    }
    EXPECT_TRUE(outputMenuItems({}, std::nullopt).empty()) << "no devices: an empty submenu, no note";
}

// A sound server that refuses every change with the given status, and records what was asked.
struct RefusingServer {
    // Returned by every setDefault call: 0 counts as success, anything else as a refusal. A test
    // can change it between calls, because the control reads it at call time.
    int status = 0;
    std::vector<std::string> asked;
    // The setDefault callback captures this, so the server must outlive the menus that hold the
    // control. The tests declare it first for that reason.
    DeviceControl control() {
        DeviceControl control;
        control.inputs = [] { return std::vector<ListedDevice>{device(1, "mic", "Microfoon")}; };
        control.outputs = [] { return std::vector<ListedDevice>{device(7, "hdmi", "HDMI & DisplayPort")}; };
        control.preferredMicrophone = [] { return std::optional<uint32_t>(1); };
        control.defaultOutput = [] { return std::optional<uint32_t>(7); };
        control.lidClosed = [] { return false; };
        // The uid is recorded before the status is returned, so asked also holds the changes that
        // were refused.
        control.setDefault = [this](AudioScope, const std::string& uid) {
            asked.push_back(uid);
            return status;
        };
        return control;
    }
};

TEST(DeviceMenus, ARefusedOutputNamesTheDeviceAndTheSignedStatus) {
    test::offscreenApplication();
    RefusingServer server{-50, {}};
    int refreshes = 0;
    DeviceMenus menus(sharedDefaults(), [](DeviceMenus::Refused) {}, [&] { ++refreshes; }, server.control());
    std::vector<Alert> alerts;
    QObject::connect(&menus, &DeviceMenus::alert, [&](const Alert& alert) { alerts.push_back(alert); });
    QMenu menu;
    menus.rebuildOutputMenu(menu);
    ASSERT_EQ(menu.actions().size(), 1);
    // Qt reads a single & in action text as a shortcut marker, so the menu doubles it. The alert
    // below is plain text and keeps the single &.
    EXPECT_EQ(menu.actions()[0]->text(), "HDMI && DisplayPort");
    // Triggering runs the handler directly, so the alert, the refresh count and the asked list can
    // be checked without an event loop.
    menu.actions()[0]->trigger();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Geluid niet omgezet");
    EXPECT_NE(alerts[0].text.find("HDMI & DisplayPort (fout -50)"), std::string::npos) << alerts[0].text;
    // The refresh runs after a refusal too.
    EXPECT_EQ(refreshes, 1);
    // A device gone between listing and choosing: nothing happens at all.
    EXPECT_EQ(menus.setOutputDevice("usb-speakers"), std::nullopt);
    EXPECT_EQ(refreshes, 1);
    // "usb-speakers" is not among the listed outputs, so it never reached the server: only "hdmi"
    // was asked for.
    EXPECT_EQ(server.asked, std::vector<std::string>{"hdmi"});
}

TEST(DeviceMenus, ARefusedMicrophoneIsKeptForTovikAndASuccessfulOneForgetsIt) {
    test::offscreenApplication();
    RefusingServer server{-5, {}};
    int rebuilds = 0;
    DeviceMenus menus(sharedDefaults(), [&](DeviceMenus::Refused) { ++rebuilds; }, [] {}, server.control());
    // The server answers -5, so the choice is stored under micUID instead. The next call depends
    // on this stored value: with status 0 the system default itself changes and the stored uid is
    // removed.
    menus.setMicrophone("mic");
    EXPECT_EQ(sharedDefaults().stringValue("micUID"), "mic");
    server.status = 0;
    menus.setMicrophone("mic");
    EXPECT_EQ(sharedDefaults().stringValue("micUID"), std::nullopt);
    EXPECT_EQ(rebuilds, 2) << "a running recording is asked to follow each choice";
    // This uid is not in the input list, so no rebuild is requested and the count stays at 2.
    menus.setMicrophone("unplugged");
    EXPECT_EQ(rebuilds, 2);
}

TEST(DeviceMenusOnASoundServer, ChoosingASinkMakesItTheServersDefault) {
    test::offscreenApplication();
    test::PulseRig rig;
    rig.addSink("A", 2, "device.description=Luidspreker_A");
    rig.addSink("B", 2, "device.description=Luidspreker_B");
    // No DeviceControl is passed, so the menus use their default one and talk to the sound server.
    // The rig has to be running before this point.
    DeviceMenus menus(sharedDefaults(), [](DeviceMenus::Refused) {}, [] {});
    QMenu menu;
    menus.rebuildOutputMenu(menu);
    QAction* b = nullptr;
    for (QAction* action : menu.actions()) {
        if (action->text() == "Luidspreker_B") b = action;
    }
    ASSERT_NE(b, nullptr);
    // B must not be the default yet, otherwise the trigger below would prove nothing.
    EXPECT_FALSE(b->isChecked());
    b->trigger();
    EXPECT_EQ(rig.pactl("get-default-sink"), "B\n");
    menus.rebuildOutputMenu(menu);
    for (QAction* action : menu.actions()) {
        // Compares in both directions: B must be checked and every other row must not be.
        EXPECT_EQ(action->isChecked(), action->text() == "Luidspreker_B") << action->text().toStdString();
    }
    EXPECT_EQ(menus.outputName(), "Luidspreker_B");

    // The developer tool lists both submenus as they show.
    const auto listed = test::runCommand(test::shellQuote(test::devtoolPath().string()) + " devices");
    // The tool is a separate process, so it can know the new default only from the server, not
    // from the menus object above.
    ASSERT_EQ(listed.status, 0) << listed.output;
    const auto devices = nlohmann::json::parse(listed.output);
    nlohmann::json checked;
    for (const auto& line : devices["output"]) {
        if (line["checked"] == true) checked = line;
    }
    EXPECT_EQ(checked, nlohmann::json({{"checked", true}, {"title", "Luidspreker_B"}, {"uid", "B"}}));
    EXPECT_EQ(devices["microphone"].back()["title"], "Geldt voor alle apps, ook om te bellen");
}

// UPower's lid state on a private system bus (tools/rig/fake-upower), for this process.
class FakeUPower {
public:
    FakeUPower(const std::filesystem::path& folder, const std::string& lid)
        : bus_(folder / "system_bus"), address_(bus_.address()) {
        // The shell starts the fake in the background and prints its pid with $!. The fake's own
        // output is discarded, so the pid is all that atoi gets to read.
        fakePid_ = std::atoi(test::runCommand(test::shellQuote((test::sourceDir() / "tools/rig/fake-upower").string()) +
                                              " " + test::shellQuote(address_) + " " + lid +
                                              " >/dev/null 2>&1 & echo $!")
                                 .output.c_str());
        const std::string ask = "dbus-send --bus=" + test::shellQuote(address_) +
                                " --print-reply --dest=org.freedesktop.UPower /org/freedesktop/UPower "
                                "org.freedesktop.DBus.Properties.Get string:org.freedesktop.UPower "
                                "string:LidIsClosed >/dev/null 2>&1";
        // The background process needs time to claim its name on the bus, so the lid property is
        // polled until it answers, with at most 100 pauses of 50 ms, about 5 seconds plus the
        // calls themselves.
        for (int attempt = 0; attempt < 100 && test::runCommand(ask).status != 0; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    // The pid check matters: kill with 0 or -1 would signal a whole group of processes instead of
    // one.
    ~FakeUPower() {
        if (fakePid_ > 0) ::kill(fakePid_, SIGTERM);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

private:
    // Declaration order counts here: the bus must be running before address_ is read from it, and
    // the fake needs that address to connect.
    test::PrivateBus bus_;
    std::string address_;
    pid_t fakePid_ = -1;
};

TEST(DeviceMenusOnASoundServer, AClosedLidMarksTheBuiltInMicrophoneAndWarnsAtTheStart) {
    test::offscreenApplication();
    test::PulseRig rig;
    rig.addMicrophone("internal", "Interne microfoon", "device.form_factor=internal device.bus=pci");
    rig.addMicrophone("headset", "USB-headset", "device.bus=usb");
    // Makes the built-in microphone the one in use, so that the closed lid affects the current
    // choice and gives a reason to warn.
    rig.pactl("set-default-source internal");
    test::TempDir folder;
    // Created before the menus and the warnings, so the private bus address is already in the
    // environment when they ask for the lid state. The folder is declared earlier and so outlives
    // the bus socket in it.
    FakeUPower upower(folder.path(), "closed");

    DeviceMenus menus(sharedDefaults(), [](DeviceMenus::Refused) {}, [] {});
    QMenu menu;
    menus.rebuildMicrophoneMenu(menu);
    std::vector<std::string> lines;
    for (QAction* action : menu.actions()) {
        // Same notation as titles(), but read from the real menu actions.
        lines.push_back(action->isSeparator() ? "—" : action->text().toStdString() + (action->isChecked() ? " ✓" : ""));
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Interne microfoon (uit: klep dicht) ✓"), lines.end())
        << nlohmann::json(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "USB-headset"), lines.end()) << nlohmann::json(lines);

    std::vector<Alert> alerts;
    std::vector<std::string> switched;
    NoSystemAudioCheck selfTest;
    // The alert callback answers 0, the index of the first button, as if the user had clicked it.
    // That button offers the USB headset, so the switch callback should receive the uid "headset",
    // not the shown name.
    CaptureWarnings warnings(CaptureWarningEnvironment::system([&](const std::string& uid) { switched.push_back(uid); },
                                                               [] {},
                                                               [&](const Alert& alert) {
                                                                   alerts.push_back(alert);
                                                                   return 0;
                                                               }),
                             selfTest);
    // System audio is reported as allowed, so the single alert expected here is the one about the
    // microphone.
    warnings.recordingStarted(SystemAudioCheck::State::allowed);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].text.find("“Interne microfoon”"), std::string::npos) << alerts[0].text;
    EXPECT_NE(alerts[0].text.find("klep dicht"), std::string::npos) << alerts[0].text;
    EXPECT_EQ(alerts[0].buttons.front(), "Gebruik “USB-headset”");
    EXPECT_EQ(switched, std::vector<std::string>{"headset"});
}

}  // namespace
}  // namespace tovik
