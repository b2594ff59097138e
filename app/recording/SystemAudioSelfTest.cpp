#include "app/recording/SystemAudioSelfTest.h"

#include "app/capture/PulseConnection.h"
#include "app/recording/Permissions.h"
#include "app/threads/HandOff.h"

#include <pulse/rtclock.h>

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

namespace tovik {
namespace {

constexpr double twoPi = 2 * std::numbers::pi;
// Waiting for a stream longer than this means the server no longer answers.
constexpr pa_usec_t streamStartLimit = 5 * PA_USEC_PER_SEC;

// What the test shares with the server's callback thread, one per test.
struct Box {
    std::atomic<float> peak{0};      // loudest sample the monitor delivered while `playing`
    std::atomic<bool> playing{false};
    std::atomic<bool> delivered{false};  // the monitor has delivered since it started
    double phase = 0;                // the tone's, in [0, 2π); only the tone callback touches it
    double step = 0;                 // radians per frame at the stream's rate
    uint32_t channels = 1;
    const PulseConnection* connection = nullptr;
};

void toneWanted(pa_stream* stream, size_t bytes, void* userdata) {
    auto* box = static_cast<Box*>(userdata);
    void* data = nullptr;
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) {
        return;
    }
    const bool playing = box->playing.load(std::memory_order_relaxed);
    const size_t channels = box->channels;
    const size_t frames = bytes / sizeof(float) / channels;
    auto* samples = static_cast<float*>(data);
    double angle = box->phase;
    for (size_t frame = 0; frame < frames; ++frame) {
        const float sample = playing ? static_cast<float>(std::sin(angle)) * selfTestToneAmplitude : 0.0f;
        std::fill_n(samples + frame * channels, channels, sample);
        angle += box->step;
    }
    box->phase = std::fmod(angle, twoPi);
    if (frames == 0) {
        pa_stream_cancel_write(stream);
        return;
    }
    pa_stream_write(stream, data, frames * channels * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

void monitorReadable(pa_stream* stream, size_t, void* userdata) {
    auto* box = static_cast<Box*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        if (!box->delivered.exchange(true, std::memory_order_relaxed)) {
            box->connection->signal();
        }
        // Sound outside the tone window is never measured.
        if (data && bytes >= sizeof(float) && box->playing.load(std::memory_order_relaxed)) {
            const auto* samples = static_cast<const float*>(data);
            float loudest = 0;
            for (size_t i = 0; i < bytes / sizeof(float); ++i) {
                loudest = std::max(loudest, std::fabs(samples[i]));
            }
            if (loudest > box->peak.load(std::memory_order_relaxed)) {
                box->peak.store(loudest, std::memory_order_relaxed);
            }
        }
        pa_stream_drop(stream);
    }
}

void wake(pa_stream*, void* userdata) {
    static_cast<const PulseConnection*>(userdata)->signal();
}

void wakeAtLimit(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    static_cast<const PulseConnection*>(userdata)->signal();
}

// The two streams of one test; whatever exists is disconnected when this goes, newest first,
// so that no path out of the test leaves a stream behind on the server.
class TestStreams {
public:
    explicit TestStreams(const PulseConnection& connection) : connection_(connection) {}
    ~TestStreams() {
        PulseConnection::Lock lock(connection_);
        dropMonitor();
        drop(tone);
    }
    TestStreams(const TestStreams&) = delete;
    TestStreams& operator=(const TestStreams&) = delete;

    // With the lock held.
    void dropMonitor() { drop(monitor); }

    // With the lock held: waits until `settled` has an answer and returns it; false when the
    // server does not answer in time.
    bool waitFor(const std::function<std::optional<bool>()>& settled) const {
        pa_context* context = connection_.context();
        const pa_usec_t limit = pa_rtclock_now() + streamStartLimit;
        pa_time_event* alarm =
            pa_context_rttime_new(context, limit, wakeAtLimit, const_cast<PulseConnection*>(&connection_));
        std::optional<bool> answer;
        while (!(answer = settled()) && pa_rtclock_now() < limit) {
            connection_.wait();
        }
        if (alarm) {
            pa_threaded_mainloop_get_api(connection_.mainloop())->time_free(alarm);
        }
        return answer.value_or(false);
    }

    // With the lock held: true once `stream` runs; false when the server refuses or ends it.
    bool waitUntilReady(pa_stream* stream) const {
        return waitFor([stream]() -> std::optional<bool> {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(state)) return false;
            return std::nullopt;
        });
    }

    bool running() const {
        PulseConnection::Lock lock(connection_);
        return PA_CONTEXT_IS_GOOD(pa_context_get_state(connection_.context())) && tone && monitor &&
               pa_stream_get_state(tone) == PA_STREAM_READY && pa_stream_get_state(monitor) == PA_STREAM_READY;
    }

    pa_stream* tone = nullptr;
    pa_stream* monitor = nullptr;

private:
    static void drop(pa_stream*& stream) {
        if (!stream) {
            return;
        }
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            pa_stream_disconnect(stream);
        }
        pa_stream_unref(stream);
        stream = nullptr;
    }

    const PulseConnection& connection_;
};

// The output a recording hears: the default one. Its monitor, whole, is where the recording
// listens, so a monitor that is muted or carries nothing of what the output plays fails the test.
const SoundDevice* testOutput(const SoundServerSnapshot& server) {
    const auto output = std::find_if(server.sinks.begin(), server.sinks.end(),
                                     [&](const SoundDevice& sink) { return sink.name == server.defaultSink; });
    return output != server.sinks.end() ? &*output : nullptr;
}

pa_stream* newStream(pa_context* context, const pa_sample_spec& format, const pa_channel_map* map) {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, "Tovik check");
    pa_stream* stream = pa_stream_new_with_proplist(context, "Tovik check", &format, map, properties);
    pa_proplist_free(properties);
    return stream;
}

// With the lock held: a mono record stream on the monitor `source`. None when the server
// refuses it.
pa_stream* startMonitor(const PulseConnection& connection, TestStreams& streams, const std::string& source,
                        uint32_t rate, Box& box) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate, 1};
    streams.monitor = newStream(connection.context(), format, nullptr);
    if (!streams.monitor) {
        return nullptr;
    }
    pa_stream_set_state_callback(streams.monitor, wake, const_cast<PulseConnection*>(&connection));
    pa_stream_set_read_callback(streams.monitor, monitorReadable, &box);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &format));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(streams.monitor, source.c_str(), &attributes, flags) < 0 ||
        !streams.waitUntilReady(streams.monitor)) {
        streams.dropMonitor();
        return nullptr;
    }
    return streams.monitor;
}

}  // namespace

std::optional<bool> runSystemAudioTest() {
    std::unique_ptr<PulseConnection> connection;
    try {
        connection = std::make_unique<PulseConnection>("Tovik");
    } catch (const PulseFailure&) {
        return std::nullopt;
    }
    const SoundServerSnapshot server = readSoundServer(*connection);
    const SoundDevice* output = testOutput(server);
    if (!output || output->rate == 0 || output->channels == 0 || output->monitorSource.empty()) {
        return std::nullopt;
    }

    Box box;
    box.connection = connection.get();
    box.channels = output->channels;
    box.step = twoPi * selfTestToneFrequency / output->rate;
    TestStreams streams(*connection);
    {
        PulseConnection::Lock lock(*connection);
        // The output's own format and channels, so that the server converts nothing on the way.
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, output->rate, static_cast<uint8_t>(output->channels)};
        const pa_channel_map* map = pa_channel_map_valid(&output->channelMap) ? &output->channelMap : nullptr;
        streams.tone = newStream(connection->context(), format, map);
        if (!streams.tone) {
            return std::nullopt;
        }
        pa_stream_set_state_callback(streams.tone, wake, connection.get());
        pa_stream_set_write_callback(streams.tone, toneWanted, &box);
        // A short buffer: the tone must reach the monitor within its window, not seconds later.
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &format));
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        // No volume of our own: with flat volumes it would raise the output for every stream.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_START_UNMUTED);
        if (pa_stream_connect_playback(streams.tone, output->name.c_str(), &attributes, flags, nullptr, nullptr) < 0 ||
            !streams.waitUntilReady(streams.tone)) {
            return std::nullopt;
        }
        if (!startMonitor(*connection, streams, output->monitorSource, output->rate, box)) {
            return std::nullopt;
        }
        // Started means sound flows: an output that was suspended (or a server that renders
        // ahead) may take a while before its monitor delivers anything.
        if (!streams.waitFor([&]() -> std::optional<bool> {
                if (box.delivered.load(std::memory_order_relaxed)) return true;
                if (pa_stream_get_state(streams.tone) != PA_STREAM_READY ||
                    pa_stream_get_state(streams.monitor) != PA_STREAM_READY) {
                    return false;
                }
                return std::nullopt;
            })) {
            return std::nullopt;
        }
    }

    std::this_thread::sleep_for(selfTestSettle);
    box.playing.store(true, std::memory_order_relaxed);
    std::this_thread::sleep_for(selfTestToneWindow);
    box.playing.store(false, std::memory_order_relaxed);
    std::this_thread::sleep_for(selfTestTail);

    // A stream the server ended meanwhile (or a server that went away) heard only part of the
    // window: that is no verdict.
    if (!streams.running()) {
        return std::nullopt;
    }
    return box.peak.load(std::memory_order_relaxed) > selfTestHeardAbove;
}

SystemAudioSelfTest::SystemAudioSelfTest(Preferences& standard)
    : standard_(standard), guard_(std::make_unique<QObject>()) {}

SystemAudioSelfTest::~SystemAudioSelfTest() {
    pool_.waitForDone();
}

void SystemAudioSelfTest::checkOnce(Answer answer) {
    check(std::chrono::milliseconds(0), std::move(answer));
}

void SystemAudioSelfTest::check(std::chrono::milliseconds duration, Answer answer) {
    attempt(std::chrono::steady_clock::now() + duration, std::move(answer));
}

void SystemAudioSelfTest::attempt(std::chrono::steady_clock::time_point deadline, Answer answer) {
    runInBackground(pool_, guard_.get(), [] { return runSystemAudioTest(); },
                    [this, deadline, answer = std::move(answer)](std::optional<bool> heard) mutable {
                        if (!heard) {
                            answer(std::nullopt);
                            return;
                        }
                        Permissions::noteSystemAudioChecked(*heard, standard_);
                        if (*heard || std::chrono::steady_clock::now() >= deadline) {
                            answer(*heard);
                            return;
                        }
                        QTimer::singleShot(selfTestRetryPause, guard_.get(),
                                           [this, deadline, answer = std::move(answer)]() mutable {
                                               attempt(deadline, std::move(answer));
                                           });
                    });
}

bool SystemAudioSelfTest::otherAppPlaysAudio() const {
    return Permissions::otherAppPlaysAudio();
}

}  // namespace tovik
