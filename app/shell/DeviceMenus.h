// The tray's microphone and output submenus: the sound server's devices, the one in use checked,
// a choice made the desktop's default for every application. When the server refuses a new
// default microphone the choice is kept for Tovik alone ("micUID"), which recordings honour.
#pragma once

#include "app/capture/AudioDevices.h"
#include "app/preferences/Preferences.h"
#include "app/shell/Alert.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class QMenu;

namespace tovik {

// One line of a device submenu.
struct DeviceMenuItem {
    std::string title;
    std::optional<std::string> uid;  // a device to choose; none for a note
    bool checked = false;
    bool separator = false;
    bool operator==(const DeviceMenuItem&) const = default;
};

// A device as the submenus list it.
struct ListedDevice {
    AudioDeviceEntry entry;
    bool builtIn = false;
};

// The microphone submenu: the inputs (the built-in ones marked while the lid is closed), the
// stored choice's absence, then the note that the choice holds for every application.
std::vector<DeviceMenuItem> microphoneMenuItems(const std::vector<ListedDevice>& inputs,
                                                std::optional<uint32_t> current, bool lidClosed,
                                                const std::optional<std::string>& storedUID);
std::vector<DeviceMenuItem> outputMenuItems(const std::vector<ListedDevice>& outputs, std::optional<uint32_t> current);
nlohmann::json deviceMenuJson(const std::vector<DeviceMenuItem>& items);
// Whether the input device is the computer's own microphone; false when the server cannot tell.
bool isBuiltInMicrophone(uint32_t id);

// What the menus ask of the sound server and the machine; `system()` asks the real ones.
struct DeviceControl {
    std::function<std::vector<ListedDevice>()> inputs;
    std::function<std::vector<ListedDevice>()> outputs;
    std::function<std::optional<uint32_t>()> preferredMicrophone;
    std::function<std::optional<uint32_t>()> defaultOutput;
    std::function<bool()> lidClosed;
    // Make the device the server's default; 0, or the server's error as a negative number.
    std::function<int(AudioScope, const std::string& uid)> setDefault;
    static DeviceControl system();
};

class DeviceMenus : public QObject {
    Q_OBJECT
public:
    // Given to a running recording with a change of microphone: called when the recording could
    // not record from the chosen one, with why.
    using Refused = std::function<void(const std::string& why)>;
    // `rebuildRecorder` asks a running recording to move to the preferred microphone;
    // `changed` runs after an output change, and after a refused microphone was put back (the
    // tray refreshes).
    DeviceMenus(Preferences& shared, std::function<void(Refused)> rebuildRecorder, std::function<void()> changed,
                DeviceControl control = DeviceControl::system());

    void rebuildMicrophoneMenu(QMenu& menu);
    void rebuildOutputMenu(QMenu& menu);
    void setMicrophone(const std::string& uid);
    // Answers the error text when the server refuses; none otherwise (also for a device gone).
    std::optional<std::string> setOutputDevice(const std::string& uid);
    // The choices from the menus; a refused output ends in the alert.
    void chooseMicrophone(const std::string& uid);
    void chooseOutput(const std::string& uid);

    std::optional<std::string> microphoneName() const;
    std::optional<std::string> outputName() const;

signals:
    void alert(const tovik::Alert& alert);

private:
    void fill(QMenu& menu, const std::vector<DeviceMenuItem>& items, bool microphone);

    Preferences& shared_;
    std::function<void(Refused)> rebuildRecorder_;
    std::function<void()> changed_;
    DeviceControl control_;
};

}  // namespace tovik
