/*
 * Records by letting stream callbacks on the sound server's thread feed the mixer, which fills the
 * ring that the file writer empties, while the main thread only opens, swaps and closes the
 * streams. Server events never act directly: they post to the main thread, where single-shot
 * timers merge them into a device check, a look at the other programs' streams, or a reconnect
 * attempt. Each of those reads the server's state first and then takes the connection's lock to
 * change streams. Gaps are bridged by a resume time stored in the shared stats before new streams
 * deliver. Teardown runs in the order of the flow: streams, then the mixer's timeline, then the
 * writer.
 */
#include "app/capture/Recorder.h"

#include "app/capture/AudioDevices.h"
#include "app/capture/IdleSleepInhibitor.h"
#include "app/capture/PulseConnection.h"
#include "app/capture/RecordStream.h"
#include "app/capture/RecorderMessages.h"
#include "app/capture/SystemAudioBus.h"
#include "app/files/TemporaryFiles.h"

#include <QMetaObject>
#include <QtGlobal>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace tovik {

namespace {

// The server converts both streams to this rate, so the capture file never needs resampling.
constexpr double captureSampleRate = 48'000;
// Checked once, before the capture is built; free space is not looked at again here while
// recording.
constexpr int64_t bytesNeededToStart = 1'000'000'000;
// After the sound server went away: the first attempt to reach it again, the longest pause
// between attempts, and how long it has to come back before the recording stops.
constexpr auto firstReconnectDelay = std::chrono::milliseconds(100);
// The pause doubles from 100 ms up to this limit. With attempts that fail at once, they fall at
// 0.1, 0.2, 0.4, 0.8 and 1.6 s after the loss, then once a second.
constexpr auto longestReconnectDelay = std::chrono::milliseconds(1000);
// No attempt is scheduled that would begin at or after this limit: in the series above the last
// one runs at 7.6 s, because the next would fall at 8.6 s.
constexpr auto reconnectLimit = std::chrono::seconds(8);

}  // namespace

// What a microphone stream delivers goes to the mixer once the gate is open: a new microphone's
// stream is made while the old one still records, and takes over only once it runs.
struct Recorder::MicrophoneGate {
    // Not owned; the gate is the stream's `target`, so it must outlive the stream that delivers
    // through it.
    CaptureMixer* mixer = nullptr;
    bool open = false;  // written with the lock held, read on the callback thread

    // Matches RecordStream::Handler. While the gate is closed a delivery is dropped, not kept, so
    // two microphone streams can run at once with only one reaching the mixer.
    static void arrived(void* target, const float* samples, size_t bytes, uint32_t channels, uint64_t captured) {
        auto* gate = static_cast<MicrophoneGate*>(target);
        if (gate->open) gate->mixer->microphone(samples, bytes, channels, captured);
    }
};

namespace {

// The result points into `devices` and is valid only as long as that vector is unchanged; nullptr
// when no device has the name.
const SoundDevice* findByName(const std::vector<SoundDevice>& devices, const std::string& name) {
    for (const SoundDevice& device : devices) {
        if (device.name == name) {
            return &device;
        }
    }
    return nullptr;
}

// Turns the stage at which a stream failed into the message for the user. The start stage leaves
// the switch and uses the last return, so that every path returns an error.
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
    // Name of the source to record; absent when there is no microphone to prefer.
    std::optional<std::string> microphone;
    // Stays mono when the preferred microphone is not among the server's sources, so that a stream
    // can still be asked for with a valid map.
    pa_channel_map microphoneChannels = mono();
    std::string monitor;  // the default output's monitor source; empty without an output
    uint32_t sink = PA_INVALID_INDEX;  // the default output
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

    // Works on a snapshot only and opens nothing, so the result can be compared with what is in
    // use before anything is touched. A default output that is not found leaves `monitor` empty
    // and `sink` invalid, which the callers treat as having no output.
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
            devices.sink = sink->index;
            devices.monitorChannels = sink->channelMap;
        }
        return devices;
    }
};

// The initialisers depend on each other in this order: the mixer takes the ring and the stats, the
// bus takes the mixer, and the hand-back takes the event object. Members are built in the order
// the header declares them, so moving a declaration there can break this.
Recorder::Recorder(std::filesystem::path url, std::chrono::milliseconds deviceCheckDelay)
    : url_(std::move(url)),
      stats_(std::make_unique<RecorderStats>()),
      ring_(std::make_unique<RingBuffer>()),
      mixer_(std::make_unique<CaptureMixer>(*ring_, *stats_, captureSampleRate)),
      bus_(std::make_unique<SystemAudioBus>(*mixer_, captureSampleRate)),
      events_(std::make_unique<QObject>()),
      handBack_(events_.get()),
      pendingRebuild_(std::make_unique<QTimer>()),
      pendingReconnect_(std::make_unique<QTimer>()),
      pendingFollow_(std::make_unique<QTimer>()) {
    // Starting a running QTimer begins its delay again, so a burst ends in one check: with 300 ms,
    // requests at 0, 100 and 250 ms lead to a single check at 550 ms.
    pendingRebuild_->setSingleShot(true);
    pendingRebuild_->setInterval(deviceCheckDelay);
    QObject::connect(pendingRebuild_.get(), &QTimer::timeout, events_.get(), [this] { rebuildIfMicChanged(); });
    pendingReconnect_->setSingleShot(true);
    QObject::connect(pendingReconnect_.get(), &QTimer::timeout, events_.get(), [this] { reconnect(); });
    // Streams come and go in bursts (a player opens one and closes another): one look at them.
    pendingFollow_->setSingleShot(true);
    // A zero interval fires on the next pass of the event loop, after the requests already waiting
    // there have been merged.
    pendingFollow_->setInterval(0);
    QObject::connect(pendingFollow_.get(), &QTimer::timeout, events_.get(), [this] { followOtherStreams(); });
}

// The streams and the writer hold pointers or references to the mixer, bus and ring, which are
// declared after them and so would be destroyed first; stopping here ends their use before any
// member goes.
Recorder::~Recorder() {
    stop();
}

void Recorder::start() {
    // Done outside the try block, so that a refusal for lack of space runs none of the cleanup
    // below.
    if (std::optional<std::string> message =
            diskSpaceShortMessage(freeBytes(url_.parent_path(), bytesNeededToStart), bytesNeededToStart)) {
        throw RecorderError(*message);
    }
    bool createdFile = false;
    try {
        // Only a failure to connect gets this message; errors from the later steps reach the outer
        // handler as they are.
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
        // Set only once the writer exists: if its constructor throws, the cleanup must not remove
        // a file at `url_` as if this call had made it.
        createdFile = true;
        // The writer runs before the first stream opens, so that the ring is already being emptied
        // when audio arrives.
        writer_->start();
        startInput(devices);
    } catch (...) {
        // Whatever failed, nothing stays running; only a file this start created is removed.
        stop();
        // The writer goes before the file it wrote is removed.
        writer_.reset();
        if (createdFile) {
            removePartialRecording(url_);
        } else {
            removeRecordingFolderIfBare(url_.parent_path());
        }
        throw;
    }
    sleepInhibitor_ = std::make_unique<IdleSleepInhibitor>("Tovik", "Tovik neemt op");
    // Events are posted to this thread and handled from its event loop, so they find `startDate_`
    // set, which the handlers for loss and device changes require.
    addDeviceListeners();
    startDate_ = std::chrono::system_clock::now();
    // Joins the streams that were already playing; the server's events report only later changes.
    followOtherStreams();
}

double Recorder::elapsedSeconds() const {
    if (startHostTime_ == 0) return 0;
    return static_cast<double>(currentHostTime() - startHostTime_) * hostTimeSecondsPerTick;
}

// Called only by start(): a recording cannot begin without an output to listen to, but a rebuild
// or a reconnect may go on with the microphone alone.
void Recorder::requireSystemAudioSource(const Devices& devices) {
    if (devices.monitor.empty()) {
        throw RecorderError(tapFailedMessage(PA_ERR_NOENTITY));
    }
}

// With `allowOutputOnly` false a missing microphone is refused even if there is an output. With it
// true, either one is enough and only the absence of both throws.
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
    // Set before the streams open, so that a connection lost while they are being made is reported
    // too.
    watchConnection();
    openStreams(devices, true, true);
}

// The handler itself only posts. serverLost() destroys the connection, which must not happen from
// inside that connection's own callback.
void Recorder::watchConnection() {
    connection_->setLostHandler([this, handBack = handBack_] { handBack.post([this] { serverLost(); }); });
}

// Needs the lock, as the callback thread updates these stats. When nothing has been delivered yet
// (`last` is 0), the resume point stored earlier, such as the start time, stays in force.
void Recorder::markResumePoint() {
    // Where the audio should go on: the gap until the first new block is filled with silence.
    if (const uint64_t last = stats_->lastHostTime(); last != 0 && sampleRate_ > 0) {
        // Length of the last block in host ticks, added to its start to get its end. For example,
        // 480 frames at 48000 Hz last 0.01 s, which would be 10,000,000 ticks if a tick were one
        // nanosecond.
        const double ticks = static_cast<double>(stats_->lastFrames()) / sampleRate_ / hostTimeSecondsPerTick;
        stats_->storeResumeHostTime(last + static_cast<uint64_t>(ticks));
    }
}

// Ends what depended on the lost connection but leaves the writer and mixer running, so that the
// same file goes on after a reconnect. A loss posted before stop() and handled after it finds no
// connection and does nothing.
void Recorder::serverLost() {
    if (!connection_ || !writer_ || !startDate_) {
        return;
    }
    removeDeviceListeners();
    {
        // The lock refers to the connection, so this scope must close before `connection_` is
        // reset.
        PulseConnection::Lock lock(*connection_);
        microphone_.reset();
        closeSystemAudio();
        // Taken after the system audio is closed, because the flush in there can still hand sound
        // to the mixer and so move the end of the last block.
        markResumePoint();
    }
    connection_.reset();
    bufferLayout_.clear();
    ++serverLossCount_;
    reconnectDelay_ = firstReconnectDelay;
    reconnectDeadline_ = std::chrono::steady_clock::now() + reconnectLimit;
    pendingReconnect_->start(reconnectDelay_);
}

// One attempt to reach the server. It either restores the connection, streams and listeners and
// returns, or drops whatever it had built and schedules the next attempt. The resume point stored
// by serverLost() is left alone, so the time away becomes silence.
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
        followOtherStreams();
        return;
    } catch (const PulseFailure&) {
    } catch (const RecorderError&) {
    }
    // The attempt may have failed halfway, with a connection and perhaps some streams; the streams
    // have to go while their connection still exists.
    if (connection_) {
        PulseConnection::Lock lock(*connection_);
        microphone_.reset();
        closeSystemAudio();
    }
    connection_.reset();
    bufferLayout_.clear();
    if (std::chrono::steady_clock::now() + reconnectDelay_ >= reconnectDeadline_) {
        if (onFailure) {
            onFailure(soundServerLostMessage());
        }
        // No timer is started again, so the recorder stays without a connection until stop() is
        // called; the file remains open until then.
        return;
    }
    pendingReconnect_->start(reconnectDelay_);
    // The pause just started uses the old value; the doubled one counts for the next attempt and
    // for its deadline test.
    reconnectDelay_ = std::min(reconnectDelay_ * 2, std::chrono::duration_cast<std::chrono::milliseconds>(longestReconnectDelay));
}

// Lock held by the caller. A side whose flag is false is left untouched and keeps recording. On
// failure the sides may be half replaced and `bufferLayout_` is stale, so callers close the
// streams that remain.
void Recorder::openStreams(const Devices& devices, bool replaceMicrophone, bool replaceSystemAudio) {
    try {
        if (replaceSystemAudio) {
            closeSystemAudio();
            // Cleared before the new stream is tried, so that a failure leaves no output named as
            // being recorded.
            monitorSource_.clear();
            monitorSink_ = PA_INVALID_INDEX;
            if (!devices.monitor.empty()) {
                // The monitor keeps the output's time; the other programs' streams, each heard on
                // its own (followOtherStreams), are what the recording hears of it.
                bus_->reset(devices.monitorChannels.channels);
                monitor_ = std::make_unique<RecordStream>(*connection_, devices.monitor, devices.monitorChannels,
                                                          sampleRate_, SystemAudioBus::monitorArrived,
                                                          SystemAudioBus::monitorPaused, bus_.get());
                monitor_->setEndedHandler(streamEnded());
                monitorSource_ = devices.monitor;
                monitorSink_ = devices.sink;
                // Kept because followOtherStreams() opens its streams on the same monitor source
                // with the same channel map.
                monitorChannels_ = devices.monitorChannels;
            }
            // The flag is true when there is no monitor stream or its source is suspended already;
            // the pause handler reports changes of that state later.
            mixer_->restartSystemAudio(currentHostTime(), !monitor_ || monitor_->suspended());
        }
        if (replaceMicrophone) {
            // The old stream goes before its gate is replaced below, since it delivers through a
            // plain pointer to that gate.
            microphone_.reset();
            micUID_.reset();
            mixer_->setMicrophonePresent(false);
            if (devices.microphone) {
                // Open from the beginning: the old stream is gone here, so there is nothing to
                // take over from, unlike in switchMicrophone().
                microphoneGate_ = std::make_unique<MicrophoneGate>(MicrophoneGate{mixer_.get(), true});
                microphone_ = std::make_unique<RecordStream>(*connection_, *devices.microphone,
                                                             devices.microphoneChannels, sampleRate_,
                                                             MicrophoneGate::arrived, nullptr, microphoneGate_.get());
                microphone_->setEndedHandler(streamEnded());
                micUID_ = devices.microphone;
                mixer_->setMicrophonePresent(true);
            }
        }
    } catch (const RecordStream::Failure& failure) {
        throw streamFailure(failure);
    }
    // Microphone first, system audio last. A mono microphone with a stereo output gives {1, 2};
    // without a microphone it is {2}.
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

// The timeline is closed only after the streams are gone, under the same lock, so that no delivery
// can come after its end.
void Recorder::closeStreams() {
    PulseConnection::Lock lock(*connection_);
    microphone_.reset();
    closeSystemAudio();
    mixer_->closeTimeline(currentHostTime());
}

void Recorder::closeSystemAudio() {
    // The streams go first and the flush comes last, so that nothing can be delivered into the bus
    // after it has been emptied.
    otherStreams_.clear();
    monitor_.reset();
    bus_->flush();
}

// Compares the server's list of playing streams with those already joined: the first loop drops,
// the second adds. It may run at any time, since a stream that is already joined and still fits is
// left as it is.
void Recorder::followOtherStreams() {
    if (!connection_ || !writer_) {
        return;
    }
    const std::vector<SinkInput> inputs = readSinkInputs(*connection_);
    PulseConnection::Lock lock(*connection_);
    if (!monitor_) {
        return;
    }
    // This program's own sound and streams into other outputs are left out.
    const auto heard = [&](const SinkInput& input) { return !input.own && input.sink == monitorSink_; };
    for (auto it = otherStreams_.begin(); it != otherStreams_.end();) {
        const auto input = std::find_if(inputs.begin(), inputs.end(),
                                        [&](const SinkInput& candidate) { return candidate.index == it->first; });
        // A record stream that died while its input still plays here is dropped as well; the loop
        // below then joins that input afresh.
        if (input == inputs.end() || !heard(*input) || !it->second.stream->alive()) {
            // The stream goes before its slot is closed, because it delivers into that slot.
            it->second.stream.reset();
            bus_->closeSlot(it->second.slot);
            it = otherStreams_.erase(it);
        } else {
            ++it;
        }
    }
    for (const SinkInput& input : inputs) {
        if (!heard(input) || otherStreams_.contains(input.index)) {
            continue;
        }
        void* slot = bus_->openSlot();
        // No slot to be had: the remaining streams are not heard for now, and a later look tries
        // them again.
        if (!slot) {
            break;
        }
        try {
            auto stream = std::make_unique<RecordStream>(*connection_, monitorSource_, monitorChannels_, sampleRate_,
                                                         SystemAudioBus::inputArrived, nullptr, slot, input.index);
            stream->setEndedHandler([handBack = handBack_, this] { handBack.post([this] { pendingFollow_->start(); }); });
            otherStreams_.emplace(input.index, OtherStream{std::move(stream), slot});
        } catch (const RecordStream::Failure&) {
            // The stream went while it was being joined; its removal brings the next look.
            bus_->closeSlot(slot);
        }
    }
}

// Listeners and timers first, so that no new work starts; then the streams, then the writer, which
// can drain the ring completely only when nothing fills it any more.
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

// A template because ServerEvents is a private type of Recorder, which this free function cannot
// name; addDeviceListeners() supplies it. Runs on the server's thread, so it only calls the
// handlers, which post.
template <typename Events>
void serverEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
    // The server packs what the event is about and what happened to it into one value; the two
    // masks separate them.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    auto* events = static_cast<Events*>(userdata);
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        // A stream that comes, goes or moves to another output (a change) is looked at again.
        events->stream();
        return;
    }
    // Devices change state and volume all the time; only their coming and going matters here,
    // and, from the server, a new default.
    if (facility != PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
        return;
    }
    events->device();
}

}  // namespace

void Recorder::addDeviceListeners() {
    if (!connection_) {
        return;
    }
    // Assigned before the callback is registered, because from then on the server's thread may
    // read them.
    serverEvents_.device = [this, handBack = handBack_] { handBack.post([this] { scheduleRebuild(); }); };
    serverEvents_.stream = [this, handBack = handBack_] { handBack.post([this] { pendingFollow_->start(); }); };
    PulseConnection::Lock lock(*connection_);
    pa_context_set_subscribe_callback(connection_->context(), serverEvent<ServerEvents>, &serverEvents_);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT);
    pa_operation* operation = pa_context_subscribe(connection_->context(), mask, nullptr, nullptr);
    if (!operation) {
        // The recording goes on without following device changes.
        pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
        return;
    }
    // Gives up only this side's reference to the request; the subscription goes on.
    pa_operation_unref(operation);
    listening_ = true;
}

// A request posted before this call can still arrive and start a timer again. The timers'
// functions return at once without a connection, so after stop() it has no effect.
void Recorder::removeDeviceListeners() {
    pendingRebuild_->stop();
    pendingFollow_->stop();
    if (!listening_ || !connection_) {
        return;
    }
    PulseConnection::Lock lock(*connection_);
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    // An empty mask ends the subscription on the server's side too, not just the callback here.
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

// Compares what should be recorded with what is, and chooses between three ways: do nothing, hand
// over to another microphone without a pause, or close and reopen the sides that changed.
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
    // Replaced when the choice differs or when the stream in use has died. With no microphone
    // wanted and none in use both tests are false, so recording the output alone causes no
    // repeated rebuilds.
    const bool replaceMicrophone = devices.microphone != micUID_ || (micUID_ && !microphoneAlive);
    const bool replaceSystemAudio = devices.monitor != monitorSource_ || (!monitorSource_.empty() && !monitorAlive);
    if (!replaceMicrophone && !replaceSystemAudio) {
        return;
    }
    const std::string from = micUID_.value_or("");
    // The hand-over needs an old stream that still delivers and a new device to go to; in other
    // cases there is nothing to keep running, and rebuild() does the work.
    if (replaceMicrophone && !replaceSystemAudio && microphoneAlive && devices.microphone) {
        // Another microphone was chosen while the one in use still records.
        ++rebuildCount_;
        if (std::optional<std::string> refused = switchMicrophone(devices)) {
            qWarning("Tovik: the recording stays on microphone %s; %s refused: %s", from.c_str(),
                     devices.microphone->c_str(), refused->c_str());
            // Once per choice: whoever made it puts it back.
            if (auto refusedChoice = std::exchange(onMicrophoneRefused, nullptr)) {
                refusedChoice(*devices.microphone, *refused);
            }
            return;
        }
        qInfo("Tovik: the recording switched from microphone %s to %s at %.3f s", from.c_str(),
              micUID_.value_or("").c_str(), elapsedSeconds());
        return;
    }
    try {
        rebuild(devices, replaceMicrophone, replaceSystemAudio);
        // rebuild() closed the other programs' streams together with the old monitor, so they have
        // to be joined again on the new one. This comes after it because both take the lock.
        if (replaceSystemAudio) {
            followOtherStreams();
        }
        if (replaceMicrophone) {
            qInfo("Tovik: the recording switched from microphone %s to %s at %.3f s", from.c_str(),
                  micUID_.value_or("").c_str(), elapsedSeconds());
        }
    } catch (const RecorderError& error) {
        if (onFailure) {
            onFailure(microphoneSwitchFailedMessage(error.message()));
        }
    }
}

std::optional<std::string> Recorder::switchMicrophone(const Devices& devices) {
    PulseConnection::Lock lock(*connection_);
    // Starts closed, so that the new stream's audio is dropped until the hand-over. Declared
    // before `next`, so that a stream would be destroyed before its gate.
    auto gate = std::make_unique<MicrophoneGate>(MicrophoneGate{mixer_.get(), false});
    std::unique_ptr<RecordStream> next;
    try {
        next = std::make_unique<RecordStream>(*connection_, *devices.microphone, devices.microphoneChannels,
                                              sampleRate_, MicrophoneGate::arrived, nullptr, gate.get());
    } catch (const RecordStream::Failure& failure) {
        // Nothing of the old microphone has been touched yet, so returning here leaves it
        // recording and `micUID_` unchanged.
        return streamFailure(failure).message();
    }
    // The only gap is the moment between the old stream's last delivery and the new one's first.
    markResumePoint();
    // This assignment destroys the old stream, which still points to the old gate; only then may
    // the next line replace that gate.
    microphone_ = std::move(next);
    microphoneGate_ = std::move(gate);
    microphone_->setEndedHandler(streamEnded());
    micUID_ = devices.microphone;
    mixer_->setMicrophonePresent(true);
    // Opened last, when the old stream is gone and the resume point is stored, so the mixer never
    // gets audio from both.
    microphoneGate_->open = true;
    bufferLayout_.clear();
    bufferLayout_.push_back(microphone_->channels());
    if (monitor_) {
        bufferLayout_.push_back(monitor_->channels());
    }
    return std::nullopt;
}

// Closes the affected sides first and then opens their successors, so a gap arises, which the
// resume point turns into silence. Takes the lock itself, so it must be called without it.
void Recorder::rebuild(const Devices& devices, bool replaceMicrophone, bool replaceSystemAudio) {
    ++rebuildCount_;
    PulseConnection::Lock lock(*connection_);
    if (replaceSystemAudio) {
        // The old output's last moments go to the file before the resume point is taken.
        closeSystemAudio();
    }
    markResumePoint();
    try {
        // Inside the try block, so that having no device left also closes the streams still
        // running.
        requireCaptureDevices(devices, true);
        openStreams(devices, replaceMicrophone, replaceSystemAudio);
    } catch (const RecorderError&) {
        // Closes both sides, even one that was not being replaced: the caller reports the failure
        // as the end of recording, so nothing may be left half running.
        microphone_.reset();
        closeSystemAudio();
        bufferLayout_.clear();
        throw;
    }
}

}  // namespace tovik
