/*
 * Sets up sound devices in a PulseRig and checks what the device functions list, prefer and
 * suggest. A rig starts with a microphone "mic", which is the default source, and an output
 * "speakers"; tests add to these or remove them. The stored-microphone reader is shared state
 * outside the rig, so the fixture clears it after each test. The last test uses no rig and points
 * the client at a server that does not exist.
 */
#include "app/capture/AudioDevices.h"
#include "tests/app/capture/PulseRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovik {
namespace {

using test::PulseRig;

std::vector<std::string> uidsOf(const std::vector<AudioDeviceEntry>& entries) {
    std::vector<std::string> uids;
    for (const auto& entry : entries) {
        uids.push_back(entry.uid);
    }
    return uids;
}

class AudioDevicesTest : public ::testing::Test {
protected:
    // A reader left in place would decide the preferred microphone in the tests that follow.
    void TearDown() override { setStoredMicrophoneReader(nullptr); }
    PulseRig rig;
};

// Order is by name, ignoring case and comparing numbers by value: plain text order would put "Mic
// 10" before "mic 9". The self-test device is left out for its uid, the one called "other" for its
// name.
TEST_F(AudioDevicesTest, InputListHoldsMicrophonesByNameWithoutMonitorsOrReservedDevices) {
    rig.addMicrophone("mic10", "Mic 10");
    rig.addMicrophone("mic9", "mic 9");
    rig.addMicrophone("com.harloven.tovik.selftest", "Self-test");
    rig.addMicrophone("other", "nl.pentaro.tovik.old");
    // A null sink brings a monitor source with it, so this one module tries both lists: the sink
    // must be missing from the outputs and its monitor from the inputs.
    rig.loadModule("module-null-sink", "sink_name=CADefaultDeviceAggregate-1 sink_properties=device.description=Aggregate");

    std::vector<AudioDeviceEntry> inputs = inputDevices();
    EXPECT_EQ(uidsOf(inputs), (std::vector<std::string>{"mic9", "mic10", "mic"}));
    EXPECT_EQ(inputs[0].name, "mic 9");
    EXPECT_EQ(inputs[2].name, "Microphone");

    std::vector<std::string> outputs = uidsOf(outputDevices());
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), "speakers"), outputs.end());
    EXPECT_EQ(std::find(outputs.begin(), outputs.end(), "CADefaultDeviceAggregate-1"), outputs.end());
    for (const std::string& uid : uidsOf(inputs)) {
        EXPECT_EQ(uid.find(".monitor"), std::string::npos) << uid;
    }
}

TEST_F(AudioDevicesTest, PreferredMicrophoneIsTheStoredOneWhilePresentElseTheDefaultSource) {
    rig.addMicrophone("usbmic", "USB Mic");
    // The server assigns the ids, so they are looked up by uid at each use instead of being
    // written into the test.
    auto idOf = [](const std::string& uid) -> std::optional<uint32_t> {
        for (const auto& entry : inputDevices()) {
            if (entry.uid == uid) return entry.id;
        }
        return std::nullopt;
    };

    EXPECT_EQ(preferredMicrophone(), idOf("mic"));

    setStoredMicrophoneReader([] { return std::optional<std::string>("usbmic"); });
    EXPECT_EQ(preferredMicrophone(), idOf("usbmic"));
    EXPECT_EQ(deviceUID(*preferredMicrophone(), AudioScope::input), "usbmic");
    EXPECT_EQ(deviceName(*preferredMicrophone(), AudioScope::input), "USB Mic");

    // A stored uid that no present device has is not an error: the choice falls back to the
    // default source, just as with nothing stored.
    setStoredMicrophoneReader([] { return std::optional<std::string>("unplugged-headset"); });
    EXPECT_EQ(preferredMicrophone(), idOf("mic"));
    EXPECT_EQ(deviceUID(*preferredMicrophone(), AudioScope::input), "mic");
}

// Unloading the remap module takes away the rig's own microphone, and the default source becomes
// the monitor of the speakers. A monitor carries what is being played, so it must not be offered
// even when it is the default.
TEST_F(AudioDevicesTest, NoMicrophoneWhenTheDefaultSourceIsAMonitor) {
    rig.pactl("unload-module module-remap-source");
    rig.pactl("set-default-source speakers.monitor");
    EXPECT_TRUE(inputDevices().empty());
    EXPECT_EQ(preferredMicrophone(), std::nullopt);
}

TEST_F(AudioDevicesTest, StreamChannelCountsGiveTheDeviceChannels) {
    rig.addMicrophone("stereo", "Stereo Mic", "", 2);
    std::optional<uint32_t> speakers;
    for (const auto& entry : outputDevices()) {
        if (entry.uid == "speakers") speakers = entry.id;
    }
    // Stops the test if the sink was not found, since the id is dereferenced next.
    ASSERT_TRUE(speakers);
    EXPECT_EQ(streamChannelCounts(*speakers, AudioScope::output), std::vector<uint32_t>{2});
    for (const auto& entry : inputDevices()) {
        if (entry.uid == "stereo") {
            EXPECT_EQ(streamChannelCounts(entry.id, AudioScope::input), std::vector<uint32_t>{2});
        }
    }
    // An id that belongs to no device gives an empty list, not an error.
    EXPECT_TRUE(streamChannelCounts(9999, AudioScope::input).empty());
}

struct AlternativeCase {
    const char* what;
    std::vector<std::tuple<std::string, std::string, std::string>> microphones;  // uid, name, properties
    std::optional<std::string> expected;
};

// Names are chosen so that alphabetical order alone would pick wrongly: "A Headset" sorts before
// "Z USB", yet USB must win. Between two of the same kind the name does decide. Built-in is
// recognised in two ways, by a PCI bus or by an internal form factor.
TEST_F(AudioDevicesTest, AlternativeMicrophonePrefersUsbThenBluetoothAndNeverBuiltIn) {
    // The rig's own "mic" is a virtual source, which is never suggested.
    const std::vector<AlternativeCase> cases = {
        {"two USB microphones: the first by name",
         {{"usbB", "Beta USB", "device.bus=usb device.class=sound"},
          {"usbA", "Alpha USB", "device.bus=usb device.class=sound"}},
         "usbA"},
        {"USB before Bluetooth",
         {{"bt", "A Headset", "device.bus=bluetooth device.class=sound"},
          {"usb", "Z USB", "device.bus=usb device.class=sound"}},
         "usb"},
        {"Bluetooth before another bus",
         {{"fw", "A Firewire", "device.bus=firewire device.class=sound"},
          {"bt", "B Headset", "device.bus=bluetooth device.class=sound"}},
         "bt"},
        {"only built-in microphones",
         {{"internal", "Internal", "device.bus=pci device.class=sound"},
          {"laptop", "Laptop", "device.form_factor=internal device.class=sound"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh rig per case keeps one row's microphones from being suggested in the next.
        PulseRig own;
        for (const auto& [uid, name, properties] : c.microphones) {
            own.addMicrophone(uid, name, properties);
        }
        std::optional<AudioDeviceEntry> suggested = alternativeMicrophone(std::nullopt);
        // Reducing the suggestion to an optional uid lets "nothing suggested" be compared in the
        // same way as a device.
        EXPECT_EQ(suggested ? std::optional<std::string>(suggested->uid) : std::nullopt, c.expected) << c.what;
    }
}

// First shows that USB wins when nothing is excluded, then passes that id, as a caller would to
// replace the microphone in use, and expects the next best kind.
TEST_F(AudioDevicesTest, AlternativeMicrophoneLeavesOutTheExcludedOne) {
    rig.addMicrophone("usb", "USB", "device.bus=usb device.class=sound");
    rig.addMicrophone("bt", "Headset", "device.bus=bluetooth device.class=sound");
    std::optional<AudioDeviceEntry> usb = alternativeMicrophone(std::nullopt);
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->uid, "usb");
    std::optional<AudioDeviceEntry> other = alternativeMicrophone(usb->id);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->uid, "bt");
}

TEST(AudioDevicesWithoutServer, QueriesAnswerEmpty) {
    // The directory is new and holds no socket, so connecting fails. Every query must then answer
    // empty instead of throwing or waiting for a server.
    test::TempDir nowhere;
    ::setenv("PULSE_SERVER", ("unix:" + (nowhere / "none").string()).c_str(), 1);
    EXPECT_TRUE(inputDevices().empty());
    EXPECT_TRUE(outputDevices().empty());
    EXPECT_EQ(preferredMicrophone(), std::nullopt);
    EXPECT_EQ(alternativeMicrophone(std::nullopt), std::nullopt);
    EXPECT_FALSE(isLidClosed());
}

}  // namespace
}  // namespace tovik
