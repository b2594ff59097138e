#include "app/capture/RecordStream.h"

#include "app/capture/RecorderStats.h"

#include <algorithm>

namespace tovik {

namespace {

// Short fragments keep the two streams' deliveries close together.
constexpr double fragmentSeconds = 0.02;
// How far the server's timing may put a stream's audio later than its position before the
// position follows it.
constexpr uint64_t clockSlack = 200'000'000;  // ns
// A single stream of a sink pauses whenever its player does: a far shorter pause than that may
// stand between two deliveries that are placed end to end, or the stream's audio lags behind.
constexpr uint64_t inputClockSlack = 50'000'000;  // ns

}  // namespace

RecordStream::RecordStream(const PulseConnection& connection, const std::string& source,
                           const pa_channel_map& channelMap, double rate, Handler handler,
                           PauseHandler pauseHandler, void* target, uint32_t sinkInput)
    : connection_(connection),
      channels_(std::clamp<uint32_t>(channelMap.channels, 1, PA_CHANNELS_MAX)),
      ticksPerByte_(1.0 / (rate * channels_ * sizeof(float)) / hostTimeSecondsPerTick),
      slack_(sinkInput == PA_INVALID_INDEX ? clockSlack : inputClockSlack),
      handler_(handler),
      pauseHandler_(pauseHandler),
      target_(target) {
    pa_sample_spec format{};
    format.format = PA_SAMPLE_FLOAT32LE;
    format.rate = static_cast<uint32_t>(rate);
    format.channels = static_cast<uint8_t>(channels_);
    pa_channel_map map = channelMap;
    if (!pa_channel_map_valid(&map) || map.channels != format.channels) {
        pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    stream_ = pa_stream_new(connection.context(), "Tovik", &format, &map);
    if (!stream_) {
        throw Failure{Stage::create, connection.errorCode()};
    }
    pa_stream_set_state_callback(stream_, stateChanged, this);
    pa_stream_set_read_callback(stream_, readable, this);
    pa_stream_set_suspended_callback(stream_, suspendedChanged, this);
    if (sinkInput != PA_INVALID_INDEX && pa_stream_set_monitor_stream(stream_, sinkInput) < 0) {
        const int code = connection.errorCode();
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        pa_stream_unref(stream_);
        throw Failure{Stage::connect, code};
    }

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(rate * fragmentSeconds) * channels_ * sizeof(float);
    // The timing information tells when each delivery was captured, however late it arrives.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) {
        const int code = connection.errorCode();
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        pa_stream_unref(stream_);
        throw Failure{Stage::connect, code};
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            break;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            const int code = connection.errorCode();
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            pa_stream_unref(stream_);
            throw Failure{Stage::start, code};
        }
        connection.wait();
    }
}

RecordStream::~RecordStream() {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        pa_stream_disconnect(stream_);
    }
    pa_stream_unref(stream_);
}

bool RecordStream::alive() const {
    return pa_stream_get_state(stream_) == PA_STREAM_READY;
}

bool RecordStream::suspended() const {
    return alive() && pa_stream_is_suspended(stream_) == 1;
}

void RecordStream::setEndedHandler(std::function<void()> ended) {
    ended_ = std::move(ended);
}

void RecordStream::placeDelivery(uint64_t now, size_t queuedBytes) {
    const auto queued = static_cast<uint64_t>(static_cast<double>(queuedBytes) * ticksPerByte_);
    const uint64_t arrival = queued < now ? now - queued : 0;
    // The first delivery starts the stream's own timeline; from then on every frame is placed by
    // its position in the stream, however late it arrives.
    if (position_ == 0 || position_ > arrival) {
        // (Audio cannot arrive before it was captured: the stream's clock ran ahead of ours.)
        position_ = arrival;
        return;
    }
    // The server's timing tells when the first unread frame was captured; when that is clearly
    // later than its position says, the stream's clock fell behind ours, or the server lost audio.
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) == 0) {
        const uint64_t ago = negative ? 0 : latency * 1000;
        const uint64_t captured = ago < now ? now - ago : 0;
        if (captured > position_ + slack_) position_ = captured;
    }
}

void RecordStream::readable(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<RecordStream*>(userdata);
    self->placeDelivery(currentHostTime(), pa_stream_readable_size(stream));
    // Bounded by what the server has queued for us: every pass drops one fragment.
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        // A hole (no data) is audio the server lost: like a dropped buffer, it is skipped, and
        // the audio after it keeps its place.
        if (data) {
            self->handler_(self->target_, static_cast<const float*>(data), bytes, self->channels_, self->position_);
        }
        self->position_ += static_cast<uint64_t>(static_cast<double>(bytes) * self->ticksPerByte_);
        pa_stream_drop(stream);
    }
}

void RecordStream::stateChanged(pa_stream* stream, void* userdata) {
    auto* self = static_cast<RecordStream*>(userdata);
    self->connection_.signal();
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        if (self->pauseHandler_) self->pauseHandler_(self->target_, true);
        if (self->ended_) self->ended_();
    }
}

void RecordStream::suspendedChanged(pa_stream* stream, void* userdata) {
    auto* self = static_cast<RecordStream*>(userdata);
    if (self->pauseHandler_) self->pauseHandler_(self->target_, pa_stream_is_suspended(stream) == 1);
}

}  // namespace tovik
