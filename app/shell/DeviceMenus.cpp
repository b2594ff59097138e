/*
 * Turns the sound server's devices into submenu rows and carries out the choice made in them.
 * Building the rows is kept apart from Qt: plain functions make a list of items, which goes either
 * into a QMenu or into JSON. Questions to the server and the machine go through the DeviceControl
 * functions, so these can be replaced as a set. A microphone choice changes the server's default
 * or the stored "micUID", then asks the recorder to move along, and is undone when the recorder
 * refuses. An output choice has no such fallback: a refusal comes back as text.
 */
#include "app/shell/DeviceMenus.h"

#include "app/capture/AudioDevices.h"
#include "app/capture/PulseConnection.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <nlohmann/json.hpp>

namespace tovik {
namespace {

// The server's "built-in" is the sound card inside the computer: an internal form factor or a
// card on the computer's own bus.
bool isBuiltIn(const SoundDevice& device) {
    return device.formFactor == "internal" || device.bus == "pci" || device.bus == "platform";
}

// Joins the devices with one snapshot of the server, matching an entry's id to the index of a
// source (input) or a sink (output). Without a snapshot, or without a match, a device counts as
// not built in.
std::vector<ListedDevice> listed(std::vector<AudioDeviceEntry> entries, AudioScope scope) {
    std::vector<ListedDevice> devices;
    const auto server = snapshotOfServer();
    for (auto& entry : entries) {
        bool builtIn = false;
        if (server) {
            for (const SoundDevice& device : scope == AudioScope::input ? server->sources : server->sinks) {
                if (device.index == entry.id) {
                    builtIn = isBuiltIn(device);
                }
            }
        }
        devices.push_back({std::move(entry), builtIn});
    }
    return devices;
}

// Shared by setServerDefault, on whose stack it lives, and the callback that gets its address as
// userdata.
struct SetDefault {
    const PulseConnection* connection;
    bool success = false;
};

void defaultSet(pa_context*, int success, void* userdata) {
    auto* result = static_cast<SetDefault*>(userdata);
    // The result is stored before the signal, so that the waiting side finds it filled in when it
    // wakes.
    result->success = success != 0;
    result->connection->signal();
}

int setServerDefault(AudioScope scope, const std::string& uid) {
    try {
        PulseConnection connection("Tovik devices");
        // Held while the context is used. Declared after the connection, it is released before the
        // connection is destroyed.
        PulseConnection::Lock lock(connection);
        SetDefault result{&connection};
        pa_operation* operation =
            scope == AudioScope::input
                ? pa_context_set_default_source(connection.context(), uid.c_str(), defaultSet, &result)
                : pa_context_set_default_sink(connection.context(), uid.c_str(), defaultSet, &result);
        if (!connection.await(operation) || !result.success) {
            return -connection.errorCode();
        }
        return 0;
    } catch (const PulseFailure& failure) {
        // A connection that fails ends as a status like a refused request does, so callers have
        // one number to test against 0.
        return -failure.code;
    }
}

// Answers a copy, so the result outlives the list; setOutputDevice searches a temporary one.
std::optional<ListedDevice> findDevice(const std::vector<ListedDevice>& devices, const std::string& uid) {
    for (const auto& device : devices) {
        if (device.entry.uid == uid) {
            return device;
        }
    }
    return std::nullopt;
}

}  // namespace

bool isBuiltInMicrophone(uint32_t id) {
    const auto server = snapshotOfServer();
    if (server) {
        for (const SoundDevice& source : server->sources) {
            if (source.index == id) {
                return isBuiltIn(source);
            }
        }
    }
    return false;
}

DeviceControl DeviceControl::system() {
    // The order is that of DeviceControl's fields. Several have the same type, such as inputs and
    // outputs, so swapping two of them would still compile. The lambdas take nothing along and ask
    // anew at each call.
    return {
        [] { return listed(inputDevices(), AudioScope::input); },
        [] { return listed(outputDevices(), AudioScope::output); },
        [] { return tovik::preferredMicrophone(); },
        []() -> std::optional<uint32_t> {
            const auto server = snapshotOfServer();
            if (!server) {
                return std::nullopt;
            }
            for (const SoundDevice& sink : server->sinks) {
                // The server gives its default sink by name while the rows compare indexes, so the
                // name is looked up here; a name that matches no sink gives no default.
                if (sink.name == server->defaultSink) {
                    return sink.index;
                }
            }
            return std::nullopt;
        },
        [] { return isLidClosed(); },
        setServerDefault,
    };
}

std::vector<DeviceMenuItem> microphoneMenuItems(const std::vector<ListedDevice>& inputs,
                                                std::optional<uint32_t> current, bool lidClosed,
                                                const std::optional<std::string>& storedUID) {
    std::vector<DeviceMenuItem> items;
    bool storedListed = false;
    for (const auto& device : inputs) {
        std::string title = device.entry.name;
        if (lidClosed && device.builtIn) {
            title += " " + localizedText("menu.mic.lidClosed", "(uit: klep dicht)");
        }
        // An empty `current` equals no id, so without a known device in use no row is checked.
        items.push_back({title, device.entry.uid, current == device.entry.id, false});
        storedListed = storedListed || (storedUID && *storedUID == device.entry.uid);
    }
    // With "usb" stored and "pci" the one input, the rows are: pci, this note, a separator, the
    // closing note. The note has no uid, which makes it a row that cannot be chosen.
    if (storedUID && !storedListed) {
        items.push_back({localizedText("menu.mic.missing",
                                       "Gekozen microfoon niet aangesloten, Tovik gebruikt de standaard"),
                         std::nullopt, false, false});
    }
    items.push_back({{}, std::nullopt, false, true});
    items.push_back({localizedText("menu.mic.note", "Geldt voor alle apps, ook om te bellen"), std::nullopt, false, false});
    return items;
}

std::vector<DeviceMenuItem> outputMenuItems(const std::vector<ListedDevice>& outputs, std::optional<uint32_t> current) {
    std::vector<DeviceMenuItem> items;
    for (const auto& device : outputs) {
        items.push_back({device.entry.name, device.entry.uid, current == device.entry.id, false});
    }
    return items;
}

nlohmann::json deviceMenuJson(const std::vector<DeviceMenuItem>& items) {
    auto lines = nlohmann::json::array();
    for (const auto& item : items) {
        if (item.separator) {
            lines.push_back({{"separator", true}});
        } else {
            // A note gets a null uid rather than a missing key, so lines that are no separator
            // have the same three keys.
            lines.push_back({{"title", item.title},
                             {"uid", item.uid ? nlohmann::json(*item.uid) : nlohmann::json(nullptr)},
                             {"checked", item.checked}});
        }
    }
    return lines;
}

DeviceMenus::DeviceMenus(Preferences& shared, std::function<void(Refused)> rebuildRecorder, std::function<void()> changed,
                         DeviceControl control)
    : shared_(shared),
      rebuildRecorder_(std::move(rebuildRecorder)),
      changed_(std::move(changed)),
      control_(std::move(control)) {}

void DeviceMenus::fill(QMenu& menu, const std::vector<DeviceMenuItem>& items, bool microphone) {
    // Removes the rows of the previous filling, and with them their connections; otherwise a menu
    // filled twice would list its devices twice.
    menu.clear();
    for (const auto& item : items) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(literal(item.title));
        if (!item.uid) {
            action->setEnabled(false);
            continue;
        }
        action->setCheckable(true);
        action->setChecked(item.checked);
        // Listens to triggered, which setChecked does not emit, so filling the menu chooses
        // nothing. The uid is copied into the lambda because the items are gone by the time a row
        // is clicked.
        connect(action, &QAction::triggered, this, [this, uid = *item.uid, microphone] {
            microphone ? chooseMicrophone(uid) : chooseOutput(uid);
        });
    }
}

void DeviceMenus::rebuildMicrophoneMenu(QMenu& menu) {
    const bool lidClosed = control_.lidClosed();
    fill(menu,
         microphoneMenuItems(control_.inputs(), control_.preferredMicrophone(), lidClosed,
                             shared_.stringValue(PreferenceKey::micUID)),
         true);
}

void DeviceMenus::rebuildOutputMenu(QMenu& menu) {
    fill(menu, outputMenuItems(control_.outputs(), control_.defaultOutput()), false);
}

// Moves the default first and the recording second, and remembers both the old default and the old
// "micUID" so that a refusal can put them back. A uid no longer among the inputs changes nothing.
void DeviceMenus::setMicrophone(const std::string& uid) {
    const std::vector<ListedDevice> inputs = control_.inputs();
    const auto chosen = findDevice(inputs, uid);
    if (!chosen) {
        return;
    }
    // What is put back should a running recording refuse the device.
    std::optional<std::string> previous;
    // Has to be read before setDefault, after which the preferred microphone may be the new one.
    // It stays empty when that device is not among the inputs.
    if (const auto id = control_.preferredMicrophone()) {
        for (const ListedDevice& device : inputs) {
            if (device.entry.id == *id) previous = device.entry.uid;
        }
    }
    const std::optional<std::string> storedBefore = shared_.stringValue(PreferenceKey::micUID);
    const bool madeDefault = control_.setDefault(AudioScope::input, uid) == 0;
    // Once the server has taken the device as its default, a stored choice would only compete with
    // it, so it goes; when the server refuses, the stored uid carries the choice.
    if (!madeDefault) {
        shared_.setString(PreferenceKey::micUID, uid);
    } else {
        shared_.remove(PreferenceKey::micUID);
    }
    // The recorder may report its refusal later, when this object could be gone; the QPointer is
    // then null and the callback does nothing.
    QPointer<DeviceMenus> self(this);
    rebuildRecorder_([self, name = chosen->entry.name, previous, storedBefore, madeDefault](const std::string& why) {
        if (!self) {
            return;
        }
        // The server is asked again only if its default was really moved and the old device is
        // known. Going from "a" to "b" with nothing stored, a refusal makes "a" the default again
        // and leaves "micUID" absent.
        if (madeDefault && previous) {
            self->control_.setDefault(AudioScope::input, *previous);
        }
        // Runs on both routes, since "micUID" was either written or removed above.
        if (storedBefore) {
            self->shared_.setString(PreferenceKey::micUID, *storedBefore);
        } else {
            self->shared_.remove(PreferenceKey::micUID);
        }
        self->changed_();
        Q_EMIT self->alert({localizedText("menu.mic.refused", "Microfoon niet gewisseld"),
                            localizedText("menu.mic.refused.text",
                                          "De opname kan niet van %1$@ opnemen: %2$@ Ze gaat door met de vorige "
                                          "microfoon, en die is weer gekozen.",
                                          {name, why}),
                            {"OK"}});
    });
}

std::optional<std::string> DeviceMenus::setOutputDevice(const std::string& uid) {
    const auto device = findDevice(control_.outputs(), uid);
    if (!device) {
        return std::nullopt;
    }
    const int status = control_.setDefault(AudioScope::output, uid);
    // Runs on a refusal too, before the status is looked at, so the refresh shows what the server
    // now has.
    changed_();
    if (status == 0) {
        return std::nullopt;
    }
    return localizedText("output.failed.text",
                         "Het systeem weigert de uitvoer om te zetten naar %1$@ (fout %2$@). Kies het apparaat in de "
                         "geluidsinstellingen.",
                         {device->entry.name, std::to_string(status)});
}

void DeviceMenus::chooseMicrophone(const std::string& uid) { setMicrophone(uid); }

// The refusal is shown here and not in setOutputDevice, whose other callers get the text to use
// themselves.
void DeviceMenus::chooseOutput(const std::string& uid) {
    if (const auto error = setOutputDevice(uid)) {
        Q_EMIT alert({localizedText("output.failed", "Geluid niet omgezet"), *error, {"OK"}});
    }
}

std::optional<std::string> DeviceMenus::microphoneName() const {
    const auto id = control_.preferredMicrophone();
    return id ? deviceName(*id, AudioScope::input) : std::nullopt;
}

std::optional<std::string> DeviceMenus::outputName() const {
    const auto id = control_.defaultOutput();
    return id ? deviceName(*id, AudioScope::output) : std::nullopt;
}

}  // namespace tovik

#include "moc_DeviceMenus.cpp"
