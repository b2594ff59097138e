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

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

private:
    struct Devices;

    void requireSystemAudioSource(const Devices& devices);
    void requireCaptureDevices(const Devices& devices, bool allowOutputOnly);
    void startInput(const Devices& devices);
    void openStreams(const Devices& devices, bool replaceMicrophone, bool replaceSystemAudio);
    void closeStreams();
    void addDeviceListeners();
    void removeDeviceListeners();
    void rebuildIfMicChanged();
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
    std::unique_ptr<RecordStream> microphone_;
    std::string monitorSource_;
    std::optional<std::string> micUID_;
    std::unique_ptr<FileWriter> writer_;
    std::unique_ptr<RingBuffer> ring_;
    std::unique_ptr<CaptureMixer> mixer_;
    std::unique_ptr<IdleSleepInhibitor> sleepInhibitor_;
    bool listening_ = false;
    // Runs on the server's thread for every device event; posts a rebuild request to this thread.
    std::function<void()> deviceEvent_;
    std::unique_ptr<QObject> events_;
    // The server's thread's way back to this one: what it posts runs only while `events_` exists.
    HandBack handBack_;
    std::unique_ptr<QTimer> pendingRebuild_;
    std::unique_ptr<QTimer> pendingReconnect_;
    std::chrono::milliseconds reconnectDelay_{0};
    std::chrono::steady_clock::time_point reconnectDeadline_;
    int rebuildCount_ = 0;
    int deviceChecksScheduled_ = 0;
    int serverLossCount_ = 0;
};

}  // namespace tovik
