// The sound devices the user may pick, the microphone a recording uses, a better microphone to
// suggest, and whether the lid is closed. Every query asks the sound server afresh and turns
// any failure into an empty or absent result; none of them throws.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

struct SoundServerSnapshot;

enum class AudioScope { input, output };

// A device entry: the server's index, its UID (the server's stable name) and its display name.
// Sources and sinks are numbered apart, so an id means something only together with its scope.
struct AudioDeviceEntry {
    uint32_t id = 0;
    std::string uid;
    std::string name;
    bool operator==(const AudioDeviceEntry&) const = default;
};

// The UID stored under "micUID" in the shared preferences. The application installs the reader
// at launch; without one no microphone is stored.
void setStoredMicrophoneReader(std::function<std::optional<std::string>()> reader);
std::optional<std::string> storedMicrophoneUID();

// The server's devices and defaults at this moment; none when it does not answer.
std::optional<SoundServerSnapshot> snapshotOfServer();

std::vector<AudioDeviceEntry> audioDevices(AudioScope scope);
// Sources that are not the monitor of a sink.
std::vector<AudioDeviceEntry> inputDevices();
std::vector<AudioDeviceEntry> outputDevices();

// The stored microphone when it is an available input device, else the server's default
// source unless that is a monitor; absent when there is none.
std::optional<AudioDeviceEntry> preferredMicrophoneEntry();
std::optional<AudioDeviceEntry> preferredMicrophoneIn(const SoundServerSnapshot& server);
std::optional<uint32_t> preferredMicrophone();

std::optional<std::string> deviceName(uint32_t id, AudioScope scope);
std::optional<std::string> deviceUID(uint32_t id, AudioScope scope);
// One count per stream of the device: a server device has a single stream.
std::vector<uint32_t> streamChannelCounts(uint32_t id, AudioScope scope);
bool isSelectableDevice(const std::string& uid, const std::string& name);

// A microphone to suggest when the current one stays silent: USB before Bluetooth before any
// other; built-in and virtual sources never.
std::optional<AudioDeviceEntry> alternativeMicrophone(std::optional<uint32_t> excluding);

// The process the sound server sees as this application.
std::optional<uint32_t> ownAudioProcessObject();

bool isLidClosed();

}  // namespace tovik
