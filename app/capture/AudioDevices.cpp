/*
 * Lists the sound server's sources and sinks, picks the microphone to record with or one to
 * suggest instead, and reads the state of the lid. The device queries share one path:
 * snapshotOfServer() reads the server, helpers filter, convert and sort that snapshot, and a
 * failed read ends in an empty result. Looking a device up by its index skips the filter that the
 * lists go through. The one state kept between calls is the reader of the stored microphone, which
 * must be installed before a stored choice can count.
 */
#include "app/capture/AudioDevices.h"

#include "app/capture/PulseConnection.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>

namespace tovik {

namespace {

std::mutex readerMutex;
// Guarded by readerMutex; empty until setStoredMicrophoneReader() fills it.
std::function<std::optional<std::string>()> microphoneReader;

const std::array<const char*, 3> reservedPrefixes = {
    "CADefaultDeviceAggregate", "com.harloven.tovik.", "nl.pentaro.tovik."};


// Returns a reference into the snapshot. The pointers from selectable() and findDevice() point
// into the same vectors, so they are valid only while the caller keeps that snapshot alive and
// unchanged.
const std::vector<SoundDevice>& devicesIn(const SoundServerSnapshot& snapshot, AudioScope scope) {
    return scope == AudioScope::input ? snapshot.sources : snapshot.sinks;
}

AudioDeviceEntry entryOf(const SoundDevice& device) {
    return {device.index, device.name, device.description.empty() ? device.name : device.description};
}

// The devices of one scope the user may pick, in the server's order.
std::vector<const SoundDevice*> selectable(const SoundServerSnapshot& snapshot, AudioScope scope) {
    std::vector<const SoundDevice*> result;
    for (const SoundDevice& device : devicesIn(snapshot, scope)) {
        // A device without channels carries no audio, and one without a name has no UID by which a
        // choice could be stored and found again.
        if (device.channels == 0 || device.name.empty()) {
            continue;
        }
        if (scope == AudioScope::input && device.isMonitor) {
            continue;
        }
        if (!isSelectableDevice(device.name, device.description)) {
            continue;
        }
        result.push_back(&device);
    }
    return result;
}

// Names in the order a file manager shows file names: case-insensitive, numbers by value.
void sortByName(std::vector<AudioDeviceEntry>& entries) {
    // The C locale maps to ICU's POSIX variant, which orders by code point; its language's
    // ordinary collation is what people expect of a list of names.
    const icu::Locale& user = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(user.getLanguage(), user.getCountry()), status));
    // Without a collator the entries keep the server's order, which is still a usable list.
    if (U_FAILURE(status) || !collator) {
        return;
    }
    // Secondary strength tells accents apart but not case, and numeric collation puts "Mic 2"
    // before "Mic 10". Names that compare equal keep the server's order, thanks to the stable
    // sort.
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        UErrorCode compared = U_ZERO_ERROR;
        return collator->compare(icu::UnicodeString::fromUTF8(a.name), icu::UnicodeString::fromUTF8(b.name),
                                 compared) == UCOL_LESS;
    });
}

std::vector<AudioDeviceEntry> entriesOf(const SoundServerSnapshot& snapshot, AudioScope scope) {
    std::vector<AudioDeviceEntry> entries;
    for (const SoundDevice* device : selectable(snapshot, scope)) {
        entries.push_back(entryOf(*device));
    }
    sortByName(entries);
    return entries;
}

// Searches the unfiltered devices, so an index that selectable() leaves out, such as a monitor's,
// is still found.
const SoundDevice* findDevice(const SoundServerSnapshot& snapshot, AudioScope scope, uint32_t id) {
    for (const SoundDevice& device : devicesIn(snapshot, scope)) {
        if (device.index == id) {
            return &device;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<SoundServerSnapshot> snapshotOfServer() {
    // The connection is a local that serves this one read. A PulseFailure from connecting or from
    // reading becomes an absent snapshot.
    try {
        PulseConnection connection("Tovik devices");
        return readSoundServer(connection);
    } catch (const PulseFailure&) {
        return std::nullopt;
    }
}

std::optional<AudioDeviceEntry> preferredMicrophoneIn(const SoundServerSnapshot& snapshot) {
    // A stored UID counts only while its device is in the filtered list. An unplugged microphone
    // falls through to the default, but the stored choice is left alone and wins again once the
    // device is back.
    if (std::optional<std::string> stored = storedMicrophoneUID()) {
        for (const AudioDeviceEntry& entry : entriesOf(snapshot, AudioScope::input)) {
            if (entry.uid == *stored) {
                return entry;
            }
        }
    }
    // The default is matched against the raw sources, not the filtered list. The test for an empty
    // name keeps an empty defaultSource from matching a nameless source.
    for (const SoundDevice& source : snapshot.sources) {
        if (source.name == snapshot.defaultSource && !source.isMonitor && !source.name.empty()) {
            return entryOf(source);
        }
    }
    return std::nullopt;
}

namespace {

// How much better a microphone is than another as a suggestion; absent for built-in and
// virtual sources, which are never suggested. The server has nothing like Continuity Capture.
std::optional<int> microphoneRank(const SoundDevice& source) {
    if (source.bus == "usb") {
        return 3;
    }
    if (source.bus == "bluetooth") {
        return 2;
    }
    // The USB and Bluetooth tests come first, so a USB source marked internal still ranks 3.
    if (source.bus == "pci" || source.bus == "platform" || source.formFactor == "internal") {
        return std::nullopt;
    }
    // Without a bus, only a source of class "sound" goes on to rank 1, together with sources on
    // buses not named above.
    if (source.bus.empty() && source.deviceClass != "sound") {
        return std::nullopt;
    }
    return 1;
}

// An absent result sends isLidClosed() on to ACPI; false is a final answer.
std::optional<bool> lidClosedFromUPower() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties", "Get");
    call << QString("org.freedesktop.UPower") << QString("LidIsClosed");
    // Blocks the calling thread for up to 2000 ms while the service does not answer.
    QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    // Get wraps the property in a D-Bus variant, which has to be unwrapped before its type can be
    // tested. Anything but a boolean counts as an open lid.
    QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::Bool) {
        return false;
    }
    return value.toBool();
}

// One closed lid among the entries is enough. A machine without this directory takes the error
// branch and counts as open.
bool lidClosedFromACPI() {
    std::error_code error;
    std::filesystem::directory_iterator lids("/proc/acpi/button/lid", error);
    if (error) {
        return false;
    }
    for (const auto& lid : lids) {
        std::ifstream state(lid.path() / "state");
        std::string line;
        if (std::getline(state, line) && line.find("closed") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

void setStoredMicrophoneReader(std::function<std::optional<std::string>()> reader) {
    std::lock_guard lock(readerMutex);
    microphoneReader = std::move(reader);
}

std::optional<std::string> storedMicrophoneUID() {
    // The reader is copied under the lock and called after its release, so a slow reader does not
    // hold up setStoredMicrophoneReader(), and one that installs another reader does not deadlock.
    // A reader just replaced may still be running, so what it captures must outlive that call.
    std::function<std::optional<std::string>()> reader;
    {
        std::lock_guard lock(readerMutex);
        reader = microphoneReader;
    }
    return reader ? reader() : std::nullopt;
}

// A match at the start of either string is enough to leave the device out. The comparison minds
// case, and a prefix further inside a string does not count.
bool isSelectableDevice(const std::string& uid, const std::string& name) {
    for (const char* prefix : reservedPrefixes) {
        if (uid.starts_with(prefix) || name.starts_with(prefix)) {
            return false;
        }
    }
    // The sound server has no hidden devices.
    return true;
}

std::vector<AudioDeviceEntry> audioDevices(AudioScope scope) {
    std::optional<SoundServerSnapshot> snapshot = snapshotOfServer();
    return snapshot ? entriesOf(*snapshot, scope) : std::vector<AudioDeviceEntry>{};
}

std::vector<AudioDeviceEntry> inputDevices() {
    return audioDevices(AudioScope::input);
}

std::vector<AudioDeviceEntry> outputDevices() {
    return audioDevices(AudioScope::output);
}

std::optional<AudioDeviceEntry> preferredMicrophoneEntry() {
    std::optional<SoundServerSnapshot> snapshot = snapshotOfServer();
    return snapshot ? preferredMicrophoneIn(*snapshot) : std::nullopt;
}

std::optional<uint32_t> preferredMicrophone() {
    std::optional<AudioDeviceEntry> entry = preferredMicrophoneEntry();
    return entry ? std::optional<uint32_t>(entry->id) : std::nullopt;
}

std::optional<std::string> deviceName(uint32_t id, AudioScope scope) {
    std::optional<SoundServerSnapshot> snapshot = snapshotOfServer();
    const SoundDevice* device = snapshot ? findDevice(*snapshot, scope, id) : nullptr;
    // Unlike a list entry, this does not fall back to the server's name when the description is
    // empty. An index that has vanished since the caller's list was read gives nothing either, as
    // each call takes a new snapshot.
    if (!device || device->description.empty()) {
        return std::nullopt;
    }
    return device->description;
}

std::optional<std::string> deviceUID(uint32_t id, AudioScope scope) {
    std::optional<SoundServerSnapshot> snapshot = snapshotOfServer();
    const SoundDevice* device = snapshot ? findDevice(*snapshot, scope, id) : nullptr;
    if (!device || device->name.empty()) {
        return std::nullopt;
    }
    return device->name;
}

std::vector<uint32_t> streamChannelCounts(uint32_t id, AudioScope scope) {
    std::optional<SoundServerSnapshot> snapshot = snapshotOfServer();
    const SoundDevice* device = snapshot ? findDevice(*snapshot, scope, id) : nullptr;
    if (!device || device->channels == 0) {
        return {};
    }
    return {device->channels};
}

std::optional<AudioDeviceEntry> alternativeMicrophone(std::optional<uint32_t> excluding) {
    std::optional<SoundServerSnapshot> snapshot = snapshotOfServer();
    if (!snapshot) {
        return std::nullopt;
    }
    // Sorting comes before ranking because a later candidate must rank strictly higher to win, so
    // the first name decides among equals. With a Bluetooth "Headset" and the USB microphones "Mic
    // 2" and "Mic 10", the result is "Mic 2", or "Mic 10" when "Mic 2" is excluded.
    std::vector<const SoundDevice*> candidates = selectable(*snapshot, AudioScope::input);
    std::vector<AudioDeviceEntry> byName;
    for (const SoundDevice* device : candidates) {
        byName.push_back(entryOf(*device));
    }
    sortByName(byName);
    std::optional<AudioDeviceEntry> best;
    int bestRank = -1;
    for (const AudioDeviceEntry& entry : byName) {
        if (excluding && entry.id == *excluding) {
            continue;
        }
        // Entries carry neither bus nor form factor, so the device is looked up again in the same
        // snapshot.
        const SoundDevice* device = findDevice(*snapshot, AudioScope::input, entry.id);
        std::optional<int> rank = device ? microphoneRank(*device) : std::nullopt;
        if (rank && *rank > bestRank) {
            best = entry;
            bestRank = *rank;
        }
    }
    return best;
}

std::optional<uint32_t> ownAudioProcessObject() {
    return static_cast<uint32_t>(getpid());
}

bool isLidClosed() {
    // This tests whether there is an answer, not what it says, so an open lid reported by UPower
    // does not fall through to ACPI.
    if (std::optional<bool> closed = lidClosedFromUPower()) {
        return *closed;
    }
    return lidClosedFromACPI();
}

}  // namespace tovik
