// Captures one recording: the chosen microphone on channel 1 and the sound the computer plays
// (the monitor of the default output) on channel 2, through the ring into the capture file.
// It keeps the computer awake while it records and follows changes of the microphone and of the
// output without stopping. Main thread only, and that thread must run a Qt event loop.
#pragma once

#include "app/capture/CaptureMixer.h"
#include "app/capture/FileWriter.h"
#include "app/capture/RecorderStats.h"
#include "app/capture/RingBuffer.h"
#include "app/files/RecorderError.h"
#include "app/threads/HandOff.h"

#include <pulse/channelmap.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QTimer;

namespace tovik {

class IdleSleepInhibitor;
class PulseConnection;
class RecordStream;
class SystemAudioBus;

class Recorder {
public:
    // How long after a device change the devices are looked at again, so that a burst of changes
    // leads to one rebuild.
    static constexpr std::chrono::milliseconds defaultDeviceCheckDelay{300};

    // Touches no device and no file.
    explicit Recorder(std::filesystem::path url, std::chrono::milliseconds deviceCheckDelay = defaultDeviceCheckDelay);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Builds the capture and starts recording. Throws RecorderError (or whatever else failed);
    // after any failure nothing is left running and the partial recording is removed.
    void start();
    // Tears everything down, drains and closes the capture file. Safe to repeat.
    void stop();
    // Asks for a device check one device check delay from now; a burst of requests leads to one
    // check.
    void scheduleRebuild();

    const std::filesystem::path& url() const { return url_; }
    const RecorderStats& stats() const { return *stats_; }
    const FileWriter* writer() const { return writer_.get(); }
    double sampleRate() const { return sampleRate_; }
    std::optional<std::chrono::system_clock::time_point> startDate() const { return startDate_; }
    // Seconds of the recording's timeline so far, on the capture's own clock: the time since its
    // input started, whatever the mixer still holds back from the file. 0 before the start.
    double elapsedSeconds() const;
    // Channels of each input: the microphone's first (when there is one), the system audio's last.
    const std::vector<uint32_t>& bufferLayout() const { return bufferLayout_; }
    // The microphone in use; absent while recording without one.
    const std::optional<std::string>& micUID() const { return micUID_; }
    // The output whose sound is recorded.
    const std::string& systemAudioSource() const { return monitorSource_; }
    // The other programs' streams into that output that are heard now: the system audio is their
    // sum, without this program's own sound.
    int otherStreamCount() const { return static_cast<int>(otherStreams_.size()); }
    const SystemAudioBus& systemAudioBus() const { return *bus_; }
    // How often the capture was rebuilt around another device.
    int rebuildCount() const { return rebuildCount_; }
    // How often a device check was asked for (each request starts the delay again), and whether
    // one is waiting for its delay to pass.
    int deviceChecksScheduled() const { return deviceChecksScheduled_; }
    bool isDeviceCheckDue() const;
    // How often the sound server went away during the recording.
    int serverLossCount() const { return serverLossCount_; }
    // The connection to the sound server; absent before the start, after the stop, and while
    // the server is away.
    const PulseConnection* connection() const { return connection_.get(); }
    bool holdsIdleSleepInhibitor() const;

    // Called on the main thread when the recorder can no longer record by itself: a failed
    // device switch, or a sound server that went away and did not come back.
    std::function<void(const std::string& message)> onFailure;
    // Called on the main thread when the microphone chosen during a recording could not be
    // recorded from: the recording goes on with the one it had. Gives the chosen device's UID and
    // why.
    std::function<void(const std::string& uid, const std::string& why)> onMicrophoneRefused;

private:
    struct Devices;
    struct MicrophoneGate;

    void requireSystemAudioSource(const Devices& devices);
    void requireCaptureDevices(const Devices& devices, bool allowOutputOnly);
    void startInput(const Devices& devices);
    void openStreams(const Devices& devices, bool replaceMicrophone, bool replaceSystemAudio);
    void closeStreams();
    // The other programs' streams into the recorded output: one record stream each, opened for
    // those that came and closed for those that went. Lock not held.
    void followOtherStreams();
    // Lock held: the system audio's streams go; what they delivered goes to the mixer first.
    void closeSystemAudio();
    void addDeviceListeners();
    void removeDeviceListeners();
    void rebuildIfMicChanged();
    // Lock not held: opens the new microphone while the old one records on, then hands over to
    // it; the server's reason when it refuses (the old one then stays).
    std::optional<std::string> switchMicrophone(const Devices& devices);
    void rebuild(const Devices& devices, bool replaceMicrophone, bool replaceSystemAudio);
    void endIdleSleepPrevention();
    void watchConnection();
    std::function<void()> streamEnded();
    void markResumePoint();
    // Main thread: the connection failed; the streams go, and the server is called again with
    // growing pauses until it answers or the time for it is up.
    void serverLost();
    void reconnect();

    std::filesystem::path url_;
    std::unique_ptr<RecorderStats> stats_;
    double sampleRate_ = 0;
    std::optional<std::chrono::system_clock::time_point> startDate_;
    uint64_t startHostTime_ = 0;
    std::vector<uint32_t> bufferLayout_;
    std::unique_ptr<PulseConnection> connection_;
    std::unique_ptr<RecordStream> monitor_;
    // Before microphone_, so that it outlives the stream that delivers through it.
    std::unique_ptr<MicrophoneGate> microphoneGate_;
    std::unique_ptr<RecordStream> microphone_;
    struct OtherStream {
        std::unique_ptr<RecordStream> stream;
        void* slot = nullptr;
    };
    std::map<uint32_t, OtherStream> otherStreams_;  // by the server's index of the stream
    std::string monitorSource_;
    uint32_t monitorSink_ = UINT32_MAX;
    pa_channel_map monitorChannels_{};
    std::optional<std::string> micUID_;
    std::unique_ptr<FileWriter> writer_;
    std::unique_ptr<RingBuffer> ring_;
    std::unique_ptr<CaptureMixer> mixer_;
    std::unique_ptr<SystemAudioBus> bus_;  // feeds mixer_
    std::unique_ptr<IdleSleepInhibitor> sleepInhibitor_;
    bool listening_ = false;
    // Run on the server's thread for every event of a device, or of a stream into an output; they
    // post a rebuild request, or a look at the output's streams, to this thread.
    struct ServerEvents {
        std::function<void()> device;
        std::function<void()> stream;
    };
    ServerEvents serverEvents_;
    std::unique_ptr<QObject> events_;
    // The server's thread's way back to this one: what it posts runs only while `events_` exists.
    HandBack handBack_;
    std::unique_ptr<QTimer> pendingRebuild_;
    std::unique_ptr<QTimer> pendingReconnect_;
    std::unique_ptr<QTimer> pendingFollow_;
    std::chrono::milliseconds reconnectDelay_{0};
    std::chrono::steady_clock::time_point reconnectDeadline_;
    int rebuildCount_ = 0;
    int deviceChecksScheduled_ = 0;
    int serverLossCount_ = 0;
};

}  // namespace tovik
