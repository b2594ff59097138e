// One float32 record stream on a source of the sound server, handing every delivery to a plain
// handler on the server's callback thread. Created and destroyed with the connection's lock held.
#pragma once

#include "app/capture/PulseConnection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tovik {

class RecordStream {
public:
    // Called on the callback thread for every delivery; `captured` is the host time at which the
    // source captured the delivery's first frame, from the stream's own position and timing, so
    // that a delivery that arrives late still lands where it belongs.
    using Handler = void (*)(void* target, const float* samples, size_t bytes, uint32_t channels, uint64_t captured);
    // Called on the callback thread when the source stops delivering because it is suspended or
    // gone (true), or delivers again after a suspension (false).
    using PauseHandler = void (*)(void* target, bool paused);

    enum class Stage { create, connect, start };
    struct Failure {
        Stage stage;
        int code;  // the server's error number
    };

    // Records the source's own channels (positions as in `channelMap`, so that the server mixes
    // nothing) at `rate`, never following the source elsewhere: a source that goes away ends the
    // stream. Returns once the stream runs; throws Failure.
    // With `sinkInput` the stream hears only that one stream of the sink whose monitor `source`
    // is, as the sink mixes it in; it ends when that stream goes or moves to another sink. Such a
    // stream delivers only while its input plays, so each delivery after a pause is placed afresh.
    RecordStream(const PulseConnection& connection, const std::string& source, const pa_channel_map& channelMap,
                 double rate, Handler handler, PauseHandler pauseHandler, void* target,
                 uint32_t sinkInput = PA_INVALID_INDEX);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // Whether the server still delivers (the source still exists).
    bool alive() const;
    // Whether the source is suspended (a sink with nothing to play may be).
    bool suspended() const;
    uint32_t channels() const { return channels_; }

    // With the lock held: `ended` runs on the callback thread when the server ends the stream
    // (its source went away, or the connection failed).
    void setEndedHandler(std::function<void()> ended);

private:
    static void readable(pa_stream* stream, size_t bytes, void* userdata);
    static void stateChanged(pa_stream* stream, void* userdata);
    static void suspendedChanged(pa_stream* stream, void* userdata);
    // Brings `position_` up to date for a delivery of `queuedBytes` that arrives at `now`.
    void placeDelivery(uint64_t now, size_t queuedBytes);

    const PulseConnection& connection_;
    pa_stream* stream_ = nullptr;
    uint32_t channels_;
    double ticksPerByte_;
    uint64_t position_ = 0;  // host time at which the next unread frame was captured
    uint64_t slack_;         // how far the server's timing may be later than the position
    Handler handler_;
    PauseHandler pauseHandler_;
    void* target_;
    std::function<void()> ended_;
};

}  // namespace tovik
