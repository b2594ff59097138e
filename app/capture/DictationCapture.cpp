#include "app/capture/DictationCapture.h"

#include "app/capture/AudioDevices.h"
#include "app/capture/PulseConnection.h"
#include "app/capture/RecordStream.h"
#include "app/files/RecorderError.h"
#include "app/strings/StringTable.h"
#include "app/threads/WorkerThread.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>

Q_LOGGING_CATEGORY(dictationCategory, "com.harloven.tovik.dictation")

namespace tovik {

const QLoggingCategory& dictationLog() {
    return dictationCategory();
}

namespace {

constexpr double reservedSeconds = 30;

std::string noMicMessage() {
    return localizedText("error.noMic", "Geen microfoon gevonden.");
}

std::string micStartMessage(const std::string& reason) {
    return localizedText("error.micStart", "Microfoon starten mislukt (%@).", {reason});
}

std::string serverErrorText(int code) {
    return pa_strerror(code);
}

const SoundDevice* findSource(const SoundServerSnapshot& server, const std::string& name) {
    for (const SoundDevice& source : server.sources) {
        if (source.name == name) return &source;
    }
    return nullptr;
}

}  // namespace

struct DictationCapture::State {
    explicit State(Options options) : options(std::move(options)) {
        if (!this->options.makeResampler) {
            this->options.makeResampler = [](int from, int to) {
                return ffmpeg::makeResampler(AV_SAMPLE_FMT_FLT, from, 1, to, 1);
            };
        }
    }

    Options options;

    // Starts, restarts and the teardown run one after the other on the capture's own thread
    // (the member last of all, so that it ends before what its jobs use).
    void enqueue(std::function<void()> job) {
        queue.post([job = std::move(job)](std::stop_token) { job(); });
    }

    // Shared with the server's thread and the caller's; held only to copy and append.
    mutable std::mutex lock;
    std::vector<float> samples;
    double rate = 0;
    std::string micName;
    std::string sourceName;
    int restarts = 0;
    int changes = 0;
    bool stopped = false;

    // The capture's thread only, and the server's thread while the connection's lock is held.
    std::unique_ptr<PulseConnection> connection;
    std::unique_ptr<RecordStream> stream;
    ffmpeg::SwrPointer resampler;  // none when the source runs at the capture's rate
    uint32_t streamRate = 0;
    uint32_t streamChannels = 0;
    std::string chosenSource;  // the source the preferences asked for at the segment's start
    std::vector<float> mono;
    ffmpeg::Channels resampled{1};
    bool subscribed = false;
    // A check of the sound setup is queued and has not run yet: a burst of events asks once.
    std::atomic<bool> checkPending = false;
    std::function<void()> serverEvent;

    void startOnQueue();
    void startSegment();
    void openStream(const SoundDevice& source);
    void closeSegment();
    void subscribe();
    void checkConfiguration();
    void teardown();
    static void delivered(void* target, const float* data, size_t bytes, uint32_t channels, uint64_t captured);
    static void subscriptionEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata);

    WorkerThread queue{"dictation-mic"};
};

void DictationCapture::State::startOnQueue() {
    {
        std::lock_guard guard(lock);
        if (stopped) return;
    }
    try {
        connection = std::make_unique<PulseConnection>("Tovik");
    } catch (const PulseFailure&) {
        throw RecorderError(noMicMessage());
    }
    startSegment();
    subscribe();
}

void DictationCapture::State::startSegment() {
    const SoundServerSnapshot server = readSoundServer(*connection);
    std::optional<AudioDeviceEntry> chosen = preferredMicrophoneIn(server);
    const SoundDevice* source = chosen ? findSource(server, chosen->uid) : nullptr;
    if (!source || source->rate == 0 || source->channels == 0) {
        throw RecorderError(noMicMessage());
    }
    chosenSource = source->name;
    if (options.beforeConnect) options.beforeConnect(source->name);
    try {
        openStream(*source);
        return;
    } catch (const RecordStream::Failure& failure) {
        // The chosen microphone could not be taken (gone a moment ago, or refused): the server's
        // default source stands in, and it is the one whose name the user sees.
        const SoundDevice* fallback = findSource(server, server.defaultSource);
        if (!fallback || fallback->name == source->name || fallback->isMonitor || fallback->rate == 0) {
            throw RecorderError(micStartMessage(serverErrorText(failure.code)));
        }
        qCWarning(dictationLog(), "capture: microphone %s could not be opened (%s), using the default source %s",
                  source->name.c_str(), serverErrorText(failure.code).c_str(), fallback->name.c_str());
        try {
            openStream(*fallback);
        } catch (const RecordStream::Failure& again) {
            throw RecorderError(micStartMessage(serverErrorText(again.code)));
        }
    }
}

void DictationCapture::State::openStream(const SoundDevice& source) {
    double target = 0;
    {
        std::lock_guard guard(lock);
        // The rate of the first segment holds for the whole capture once samples exist.
        if (rate == 0 || samples.empty()) rate = source.rate;
        target = rate;
        const auto room = static_cast<size_t>(rate * reservedSeconds);
        if (samples.capacity() < room) samples.reserve(room);
    }
    // One resampler for the whole segment keeps its filter running across deliveries; without it
    // the audio would land at the wrong rate, so the segment does not start.
    ffmpeg::SwrPointer made;
    if (source.rate != static_cast<uint32_t>(target)) {
        std::string reason = "resampler";
        try {
            made = options.makeResampler(static_cast<int>(source.rate), static_cast<int>(target));
        } catch (const std::exception& error) {
            reason = error.what();
        }
        if (!made) throw RecorderError(micStartMessage(reason));
    }
    PulseConnection::Lock held(*connection);
    resampler = std::move(made);
    streamRate = source.rate;
    streamChannels = source.channels;
    resampled.assign(1, {});
    stream = std::make_unique<RecordStream>(*connection, source.name, source.channelMap, source.rate, delivered,
                                            nullptr, this);
    stream->setEndedHandler([this] {
        if (!checkPending.exchange(true)) enqueue([this] { checkConfiguration(); });
    });
    std::lock_guard guard(lock);
    micName = source.description;
    sourceName = source.name;
}

void DictationCapture::State::delivered(void* target, const float* data, size_t bytes, uint32_t channels, uint64_t) {
    auto* self = static_cast<State*>(target);
    const size_t frames = bytes / (sizeof(float) * channels);
    if (frames == 0) return;
    std::vector<float>& mono = self->mono;
    mono.resize(frames);
    if (channels > 1) {
        for (size_t frame = 0; frame < frames; ++frame) {
            float sum = 0;
            for (uint32_t channel = 0; channel < channels; ++channel) sum += data[frame * channels + channel];
            mono[frame] = sum / static_cast<float>(channels);
        }
    } else {
        std::copy(data, data + frames, mono.begin());
    }
    const std::vector<float>* block = &mono;
    if (self->resampler) {
        self->resampled[0].clear();
        const auto* input = reinterpret_cast<const uint8_t*>(mono.data());
        try {
            ffmpeg::runResampler(self->resampler.get(), &input, static_cast<int>(frames), self->resampled);
        } catch (const ffmpeg::FFmpegError&) {
            return;
        }
        block = &self->resampled[0];
    }
    std::lock_guard guard(self->lock);
    if (!self->stopped) self->samples.insert(self->samples.end(), block->begin(), block->end());
}

void DictationCapture::State::closeSegment() {
    if (!connection) return;
    {
        PulseConnection::Lock held(*connection);
        stream.reset();
    }
    // What the resampler still holds belongs to the segment's end.
    if (resampler) {
        resampled.assign(1, {});
        try {
            ffmpeg::flushResampler(resampler.get(), resampled);
        } catch (const ffmpeg::FFmpegError&) {
        }
        std::lock_guard guard(lock);
        if (!stopped) samples.insert(samples.end(), resampled[0].begin(), resampled[0].end());
        resampler.reset();
    }
}

void DictationCapture::State::subscriptionEvent(pa_context*, pa_subscription_event_type_t type, uint32_t,
                                                void* userdata) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility != PA_SUBSCRIPTION_EVENT_SOURCE && facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
    (*static_cast<std::function<void()>*>(userdata))();
}

void DictationCapture::State::subscribe() {
    serverEvent = [this] {
        if (!checkPending.exchange(true)) enqueue([this] { checkConfiguration(); });
    };
    PulseConnection::Lock held(*connection);
    connection->setLostHandler(serverEvent);
    pa_context_set_subscribe_callback(connection->context(), subscriptionEvent, &serverEvent);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE);
    if (pa_operation* operation = pa_context_subscribe(connection->context(), mask, nullptr, nullptr)) {
        pa_operation_unref(operation);
        subscribed = true;
    } else {
        pa_context_set_subscribe_callback(connection->context(), nullptr, nullptr);
    }
}

void DictationCapture::State::checkConfiguration() {
    checkPending = false;
    {
        std::lock_guard guard(lock);
        if (stopped) return;
    }
    bool lost = !connection || pa_context_get_state(connection->context()) != PA_CONTEXT_READY;
    if (!lost) {
        // Sources change volume and state all the time; only another source to use, or the same
        // one in another format, or a stream that ended, is a change of the setup.
        const SoundServerSnapshot server = readSoundServer(*connection);
        std::optional<AudioDeviceEntry> chosen = preferredMicrophoneIn(server);
        bool alive = false;
        {
            PulseConnection::Lock held(*connection);
            alive = stream && stream->alive();
        }
        std::string current;
        {
            std::lock_guard guard(lock);
            current = sourceName;
        }
        // A stream on the default in place of a chosen microphone that failed stays there while
        // the choice is the same.
        const SoundDevice* inUse = findSource(server, current);
        const bool same = alive && chosen && chosen->uid == chosenSource && inUse && inUse->rate == streamRate &&
                          inUse->channels == streamChannels;
        if (same) return;
    }
    int count = 0;
    {
        std::lock_guard guard(lock);
        if (stopped) return;
        ++changes;
        if (restarts >= maxRestarts) return;
        count = ++restarts;
    }
    qCInfo(dictationLog(), "capture: audio configuration changed, restarting the microphone (%d)", count);
    try {
        closeSegment();
        if (lost) {
            teardown();
            connection = std::make_unique<PulseConnection>("Tovik");
            startSegment();
            subscribe();
        } else {
            startSegment();
        }
    } catch (const MessageError& error) {
        qCWarning(dictationLog(), "capture: restart failed: %s", error.message().c_str());
    } catch (const PulseFailure& failure) {
        qCWarning(dictationLog(), "capture: restart failed: %s", serverErrorText(failure.code).c_str());
    }
}

void DictationCapture::State::teardown() {
    if (!connection) return;
    {
        PulseConnection::Lock held(*connection);
        connection->setLostHandler(nullptr);
        if (subscribed) {
            pa_context_set_subscribe_callback(connection->context(), nullptr, nullptr);
            subscribed = false;
        }
        stream.reset();
    }
    resampler.reset();
    connection.reset();
}

DictationCapture::DictationCapture() : DictationCapture(Options{}) {}

DictationCapture::DictationCapture(Options options) : state_(std::make_shared<State>(std::move(options))) {}

DictationCapture::~DictationCapture() {
    // The teardown that stop() queues runs before the thread ends; after it the sound server
    // calls nothing of the state any more.
    stop();
    state_->queue.waitUntilIdle();
    state_->queue.stop();
}

void DictationCapture::start() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    state_->enqueue([state = state_.get(), done] {
        try {
            state->startOnQueue();
            done->set_value();
        } catch (...) {
            // Nothing of a failed start stays open.
            state->teardown();
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}

DictationCapture::Result DictationCapture::stop() {
    Result result;
    {
        std::lock_guard guard(state_->lock);
        if (state_->stopped) return result;
        state_->stopped = true;
        result.samples = state_->samples;
        result.rate = state_->rate;
    }
    state_->enqueue([state = state_.get()] { state->teardown(); });
    return result;
}

std::string DictationCapture::micName() const {
    std::lock_guard guard(state_->lock);
    return state_->micName;
}

std::string DictationCapture::sourceName() const {
    std::lock_guard guard(state_->lock);
    return state_->sourceName;
}

double DictationCapture::capturedSeconds() const {
    std::lock_guard guard(state_->lock);
    return state_->rate > 0 ? static_cast<double>(state_->samples.size()) / state_->rate : 0;
}

int DictationCapture::restarts() const {
    std::lock_guard guard(state_->lock);
    return state_->restarts;
}

int DictationCapture::configurationChanges() const {
    std::lock_guard guard(state_->lock);
    return state_->changes;
}

}  // namespace tovik
