#include "app/capture/Recorder.h"

#include "app/capture/AudioDevices.h"
#include "app/capture/IdleSleepInhibitor.h"
#include "app/capture/PulseConnection.h"
#include "app/capture/RecordStream.h"
#include "app/capture/RecorderMessages.h"
#include "app/files/TemporaryFiles.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace tovik {

namespace {

// The server converts both streams to this rate, so the capture file never needs resampling.
constexpr double captureSampleRate = 48'000;
constexpr int64_t bytesNeededToStart = 1'000'000'000;
// After the sound server went away: the first attempt to reach it again, the longest pause
// between attempts, and how long it has to come back before the recording stops.
constexpr auto firstReconnectDelay = std::chrono::milliseconds(100);
constexpr auto longestReconnectDelay = std::chrono::milliseconds(1000);
constexpr auto reconnectLimit = std::chrono::seconds(8);

void systemAudioArrived(void* target, const float* samples, size_t bytes, uint32_t channels, uint64_t captured) {
    static_cast<CaptureMixer*>(target)->systemAudio(samples, bytes, channels, captured);
}

void systemAudioPaused(void* target, bool paused) {
    static_cast<CaptureMixer*>(target)->setSystemAudioPaused(paused);
}

void microphoneArrived(void* target, const float* samples, size_t bytes, uint32_t channels, uint64_t captured) {
    static_cast<CaptureMixer*>(target)->microphone(samples, bytes, channels, captured);
}

const SoundDevice* findByName(const std::vector<SoundDevice>& devices, const std::string& name) {
    for (const SoundDevice& device : devices) {
        if (device.name == name) {
            return &device;
        }
    }
    return nullptr;
}

RecorderError streamFailure(const RecordStream::Failure& failure) {
    switch (failure.stage) {
    case RecordStream::Stage::create:
        return RecorderError(captureFailureMessage(CaptureStep::createStream, failure.code));
    case RecordStream::Stage::connect:
        return RecorderError(captureFailureMessage(CaptureStep::connectStream, failure.code));
    case RecordStream::Stage::start:
        break;
    }
    return RecorderError(startFailedMessage(failure.code));
}

}  // namespace

// What the capture should record from, as the server stands now.
struct Recorder::Devices {
    std::optional<std::string> microphone;
    pa_channel_map microphoneChannels = mono();
    std::string monitor;  // the default output's monitor source; empty without an output
    pa_channel_map monitorChannels = stereo();

    static pa_channel_map mono() {
        pa_channel_map map{};
        pa_channel_map_init_mono(&map);
        return map;
    }
    static pa_channel_map stereo() {
        pa_channel_map map{};
        pa_channel_map_init_stereo(&map);
        return map;
    }

    static Devices wanted(const SoundServerSnapshot& server) {
        Devices devices;
        if (std::optional<AudioDeviceEntry> entry = preferredMicrophoneIn(server)) {
            devices.microphone = entry->uid;
            if (const SoundDevice* source = findByName(server.sources, entry->uid)) {
                devices.microphoneChannels = source->channelMap;
            }
        }
        if (const SoundDevice* sink = findByName(server.sinks, server.defaultSink)) {
            devices.monitor = sink->monitorSource;
            devices.monitorChannels = sink->channelMap;
        }
        return devices;
    }
};

Recorder::Recorder(std::filesystem::path url, std::chrono::milliseconds deviceCheckDelay)
    : url_(std::move(url)),
      stats_(std::make_unique<RecorderStats>()),
      ring_(std::make_unique<RingBuffer>()),
      mixer_(std::make_unique<CaptureMixer>(*ring_, *stats_, captureSampleRate)),
      events_(std::make_unique<QObject>()),
      handBack_(events_.get()),
      pendingRebuild_(std::make_unique<QTimer>()),
      pendingReconnect_(std::make_unique<QTimer>()) {
    pendingRebuild_->setSingleShot(true);
    pendingRebuild_->setInterval(deviceCheckDelay);
    QObject::connect(pendingRebuild_.get(), &QTimer::timeout, events_.get(), [this] { rebuildIfMicChanged(); });
    pendingReconnect_->setSingleShot(true);
    QObject::connect(pendingReconnect_.get(), &QTimer::timeout, events_.get(), [this] { reconnect(); });
}

Recorder::~Recorder() {
    stop();
}

void Recorder::start() {
    if (std::optional<std::string> message =
            diskSpaceShortMessage(freeBytes(url_.parent_path(), bytesNeededToStart), bytesNeededToStart)) {
        throw RecorderError(*message);
    }
    bool createdFile = false;
    try {
        try {
            connection_ = std::make_unique<PulseConnection>("Tovik");
        } catch (const PulseFailure& failure) {
            throw RecorderError(tapFailedMessage(failure.code));
        }
        const Devices devices = Devices::wanted(readSoundServer(*connection_));
        requireSystemAudioSource(devices);
        requireCaptureDevices(devices, false);
        sampleRate_ = captureSampleRate;
        writer_ = std::make_unique<FileWriter>(url_, 2, *ring_, sampleRate_);
        createdFile = true;
        writer_->start();
        startInput(devices);
    } catch (...) {
        // Whatever failed, nothing stays running; only a file this start created is removed.
        stop();
        writer_.reset();
        if (createdFile) {
            removePartialRecording(url_);
        } else {
            removeRecordingFolderIfBare(url_.parent_path());
        }
        throw;
    }
    sleepInhibitor_ = std::make_unique<IdleSleepInhibitor>("Tovik", "Tovik neemt op");
    addDeviceListeners();
    startDate_ = std::chrono::system_clock::now();
}

double Recorder::elapsedSeconds() const {
    if (startHostTime_ == 0) return 0;
    return static_cast<double>(currentHostTime() - startHostTime_) * hostTimeSecondsPerTick;
}

void Recorder::requireSystemAudioSource(const Devices& devices) {
    if (devices.monitor.empty()) {
        throw RecorderError(tapFailedMessage(PA_ERR_NOENTITY));
    }
}

void Recorder::requireCaptureDevices(const Devices& devices, bool allowOutputOnly) {
    if (!devices.microphone && !allowOutputOnly) {
        throw RecorderError(noMicrophoneMessage());
    }
    if (!devices.microphone && devices.monitor.empty()) {
        throw RecorderError(noDeviceMessage());
    }
}

void Recorder::startInput(const Devices& devices) {
    PulseConnection::Lock lock(*connection_);
    // The recording's time starts now: when the server is slow to deliver its first audio, the
    // wait becomes silence, as the gap of a rebuild does.
    startHostTime_ = currentHostTime();
    stats_->storeResumeHostTime(startHostTime_);
    watchConnection();
    openStreams(devices, true, true);
}

void Recorder::watchConnection() {
    connection_->setLostHandler([this, handBack = handBack_] { handBack.post([this] { serverLost(); }); });
}

void Recorder::markResumePoint() {
    // Where the audio should go on: the gap until the first new block is filled with silence.
    if (const uint64_t last = stats_->lastHostTime(); last != 0 && sampleRate_ > 0) {
        const double ticks = static_cast<double>(stats_->lastFrames()) / sampleRate_ / hostTimeSecondsPerTick;
        stats_->storeResumeHostTime(last + static_cast<uint64_t>(ticks));
    }
}

void Recorder::serverLost() {
    if (!connection_ || !writer_ || !startDate_) {
        return;
    }
    removeDeviceListeners();
    {
        PulseConnection::Lock lock(*connection_);
        microphone_.reset();
        monitor_.reset();
        markResumePoint();
    }
    connection_.reset();
    bufferLayout_.clear();
    ++serverLossCount_;
    reconnectDelay_ = firstReconnectDelay;
    reconnectDeadline_ = std::chrono::steady_clock::now() + reconnectLimit;
    pendingReconnect_->start(reconnectDelay_);
}

void Recorder::reconnect() {
    if (connection_ || !writer_ || !startDate_) {
        return;
    }
    try {
        connection_ = std::make_unique<PulseConnection>("Tovik");
        const Devices devices = Devices::wanted(readSoundServer(*connection_));
        // A server that has just come back may not have its devices yet.
        requireCaptureDevices(devices, true);
        {
            PulseConnection::Lock lock(*connection_);
            watchConnection();
            openStreams(devices, true, true);
        }
        addDeviceListeners();
        return;
    } catch (const PulseFailure&) {
    } catch (const RecorderError&) {
    }
    if (connection_) {
        PulseConnection::Lock lock(*connection_);
        microphone_.reset();
        monitor_.reset();
    }
    connection_.reset();
    bufferLayout_.clear();
    if (std::chrono::steady_clock::now() + reconnectDelay_ >= reconnectDeadline_) {
        if (onFailure) {
            onFailure(soundServerLostMessage());
        }
        return;
    }
    pendingReconnect_->start(reconnectDelay_);
    reconnectDelay_ = std::min(reconnectDelay_ * 2, std::chrono::duration_cast<std::chrono::milliseconds>(longestReconnectDelay));
}

void Recorder::openStreams(const Devices& devices, bool replaceMicrophone, bool replaceSystemAudio) {
    try {
        if (replaceSystemAudio) {
            monitor_.reset();
            monitorSource_.clear();
            if (!devices.monitor.empty()) {
                monitor_ = std::make_unique<RecordStream>(*connection_, devices.monitor, devices.monitorChannels,
                                                          sampleRate_, systemAudioArrived, systemAudioPaused,
                                                          mixer_.get());
                monitor_->setEndedHandler(streamEnded());
                monitorSource_ = devices.monitor;
            }
            mixer_->restartSystemAudio(currentHostTime(), !monitor_ || monitor_->suspended());
        }
        if (replaceMicrophone) {
            microphone_.reset();
            micUID_.reset();
            mixer_->setMicrophonePresent(false);
            if (devices.microphone) {
                microphone_ = std::make_unique<RecordStream>(*connection_, *devices.microphone,
                                                             devices.microphoneChannels, sampleRate_,
                                                             microphoneArrived, nullptr, mixer_.get());
                microphone_->setEndedHandler(streamEnded());
                micUID_ = devices.microphone;
                mixer_->setMicrophonePresent(true);
            }
        }
    } catch (const RecordStream::Failure& failure) {
        throw streamFailure(failure);
    }
    bufferLayout_.clear();
    if (microphone_) {
        bufferLayout_.push_back(microphone_->channels());
    }
    if (monitor_) {
        bufferLayout_.push_back(monitor_->channels());
    }
}

std::function<void()> Recorder::streamEnded() {
    // A source that went away is replaced, or given up, by the device check.
    return [this, handBack = handBack_] { handBack.post([this] { scheduleRebuild(); }); };
}

void Recorder::closeStreams() {
    PulseConnection::Lock lock(*connection_);
    microphone_.reset();
    monitor_.reset();
    mixer_->closeTimeline(currentHostTime());
}

void Recorder::stop() {
    removeDeviceListeners();
    pendingReconnect_->stop();
    if (connection_) {
        closeStreams();
        connection_.reset();
    } else if (writer_ && startDate_) {
        // Stopped while waiting for the sound server: the wait so far is silence.
        mixer_->closeTimeline(currentHostTime());
    }
    if (writer_) {
        writer_->stop();
    }
    endIdleSleepPrevention();
}

void Recorder::endIdleSleepPrevention() {
    sleepInhibitor_.reset();
}

bool Recorder::holdsIdleSleepInhibitor() const {
    return sleepInhibitor_ && sleepInhibitor_->held();
}

namespace {

void serverEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Devices change state and volume all the time; only their coming and going matters here,
    // and, from the server, a new default.
    if (facility != PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
        return;
    }
    auto* request = static_cast<std::function<void()>*>(userdata);
    (*request)();
}

}  // namespace

void Recorder::addDeviceListeners() {
    if (!connection_) {
        return;
    }
    deviceEvent_ = [this, handBack = handBack_] { handBack.post([this] { scheduleRebuild(); }); };
    PulseConnection::Lock lock(*connection_);
    pa_context_set_subscribe_callback(connection_->context(), serverEvent, &deviceEvent_);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SINK);
    pa_operation* operation = pa_context_subscribe(connection_->context(), mask, nullptr, nullptr);
    if (!operation) {
        // The recording goes on without following device changes.
        pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
        return;
    }
    pa_operation_unref(operation);
    listening_ = true;
}

void Recorder::removeDeviceListeners() {
    pendingRebuild_->stop();
    if (!listening_ || !connection_) {
        return;
    }
    PulseConnection::Lock lock(*connection_);
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    if (pa_operation* operation =
            pa_context_subscribe(connection_->context(), PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr)) {
        pa_operation_unref(operation);
    }
    listening_ = false;
}

void Recorder::scheduleRebuild() {
    ++deviceChecksScheduled_;
    pendingRebuild_->start();
}

bool Recorder::isDeviceCheckDue() const {
    return pendingRebuild_->isActive();
}

void Recorder::rebuildIfMicChanged() {
    if (!connection_ || !writer_ || !startDate_) {
        return;
    }
    {
        // A connection that failed is the business of serverLost(), which is on its way.
        PulseConnection::Lock lock(*connection_);
        if (pa_context_get_state(connection_->context()) != PA_CONTEXT_READY) {
            return;
        }
    }
    const Devices devices = Devices::wanted(readSoundServer(*connection_));
    bool microphoneAlive = false;
    bool monitorAlive = false;
    {
        PulseConnection::Lock lock(*connection_);
        microphoneAlive = microphone_ && microphone_->alive();
        monitorAlive = monitor_ && monitor_->alive();
    }
    const bool replaceMicrophone = devices.microphone != micUID_ || (micUID_ && !microphoneAlive);
    const bool replaceSystemAudio = devices.monitor != monitorSource_ || (!monitorSource_.empty() && !monitorAlive);
    if (!replaceMicrophone && !replaceSystemAudio) {
        return;
    }
    try {
        rebuild(devices, replaceMicrophone, replaceSystemAudio);
    } catch (const RecorderError& error) {
        if (onFailure) {
            onFailure(microphoneSwitchFailedMessage(error.message()));
        }
    }
}

void Recorder::rebuild(const Devices& devices, bool replaceMicrophone, bool replaceSystemAudio) {
    ++rebuildCount_;
    PulseConnection::Lock lock(*connection_);
    markResumePoint();
    try {
        requireCaptureDevices(devices, true);
        openStreams(devices, replaceMicrophone, replaceSystemAudio);
    } catch (const RecorderError&) {
        microphone_.reset();
        monitor_.reset();
        bufferLayout_.clear();
        throw;
    }
}

}  // namespace tovik
