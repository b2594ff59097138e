// One connection to the sound server (PulseAudio or PipeWire's pulse server) on a threaded
// main loop, with the locking and waiting that synchronous requests and record streams need.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovik {

// The server could not be reached or refused a request; `code` is the server's error number.
struct PulseFailure {
    int code = 0;
};

class PulseConnection {
public:
    // Connects to the server the environment names, or the user's own; never spawns one.
    // Throws PulseFailure when no server answers.
    explicit PulseConnection(const char* clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }
    // The server's error number of the last failed request (PA_ERR_UNKNOWN when none is known).
    int errorCode() const;

    // Holds the main loop's lock: while it is held no callback of this connection runs.
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    // With the lock held: waits until the operation has finished (its callbacks have run), then
    // releases it. False when the request could not be sent (a null operation).
    bool await(pa_operation* operation) const;
    // With the lock held: sleeps until a callback calls signal(); used for state changes.
    void wait() const;
    // From a callback: wakes the thread in wait() or await().
    void signal() const;

    // With the lock held: `lost` runs on the callback thread once the connection, after it was
    // ready, fails or is ended by the server (a restart or crash of the sound server).
    void setLostHandler(std::function<void()> lost);

private:
    static void stateChanged(pa_context* context, void* userdata);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    std::function<void()> lost_;
};

// One source or sink as the server describes it.
struct SoundDevice {
    uint32_t index = PA_INVALID_INDEX;
    std::string name;         // the server's stable name: the device's UID
    std::string description;  // the display name; may be empty
    uint32_t channels = 0;
    uint32_t rate = 0;             // the device's own sample rate
    pa_channel_map channelMap{};   // the device's own channel positions
    bool isMonitor = false;        // a source that is the monitor of a sink
    std::string monitorSource;     // sinks: the name of their monitor source
    std::string bus;               // "device.bus": "usb", "bluetooth", "pci", …; empty when unset
    std::string formFactor;        // "device.form_factor": "internal", "headset", …
    std::string deviceClass;       // "device.class": "sound", "monitor", "filter", …
};

struct SoundServerSnapshot {
    std::vector<SoundDevice> sources;
    std::vector<SoundDevice> sinks;
    std::string defaultSource;
    std::string defaultSink;
};

// The server's sources, sinks and defaults, read in one go, with the lock not held.
SoundServerSnapshot readSoundServer(const PulseConnection& connection);

// One stream that plays into a sink.
struct SinkInput {
    uint32_t index = PA_INVALID_INDEX;
    uint32_t sink = PA_INVALID_INDEX;
    pa_channel_map channelMap{};
    // Played by this process (through any of its connections).
    bool own = false;
};

// The streams that play into sinks now, with the lock not held; none when the server does not
// answer.
std::vector<SinkInput> readSinkInputs(const PulseConnection& connection);

}  // namespace tovik
