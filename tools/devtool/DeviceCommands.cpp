// The tray's device submenus as the sound server makes them: devices
#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/shell/DeviceMenus.h"
#include "tools/devtool/Command.h"
#include "tools/devtool/QtApplication.h"

namespace tovik::devtool {
namespace {

// Both submenus, line by line: title, the device's UID (null for a note) and its check mark.
nlohmann::ordered_json devices(const Arguments&) {
    application();
    setStoredMicrophoneReader([] { return sharedDefaults().stringValue(PreferenceKey::micUID); });
    const auto control = DeviceControl::system();
    const auto microphones = microphoneMenuItems(control.inputs(), control.preferredMicrophone(), control.lidClosed(),
                                                 sharedDefaults().stringValue(PreferenceKey::micUID));
    const auto outputs = outputMenuItems(control.outputs(), control.defaultOutput());
    nlohmann::ordered_json result;
    result["microphone"] = nlohmann::ordered_json::parse(deviceMenuJson(microphones).dump());
    result["output"] = nlohmann::ordered_json::parse(deviceMenuJson(outputs).dump());
    return result;
}

const Registration devicesCommand("devices", "", devices);

}  // namespace
}  // namespace tovik::devtool
