// One float32 record stream on a source of the sound server, handing every delivery to a plain
// handler on the server's callback thread. Created and destroyed with the connection's lock held.
#pragma once

#include "app/recording/PulseConnection.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovik {

class RecordStream {
public:
    // Called on the callback thread for every delivery; `now` is the host time of the delivery.
    using Handler = void (*)(void* target, const float* samples, size_t bytes, uint32_t channels, uint64_t now);

    enum class Stage { create, connect, start };
    struct Failure {
        Stage stage;
        int code;  // the server's error number
    };

    // Records the source's own channels (positions as in `channelMap`, so that the server mixes
    // nothing) at `rate`, never following the source elsewhere: a source that goes away ends the
    // stream. Returns once the stream runs; throws Failure.
    RecordStream(const PulseConnection& connection, const std::string& source, const pa_channel_map& channelMap,
                 double rate, Handler handler, void* target);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // Whether the server still delivers (the source still exists).
    bool alive() const;
    uint32_t channels() const { return channels_; }

private:
    static void readable(pa_stream* stream, size_t bytes, void* userdata);
    static void stateChanged(pa_stream* stream, void* userdata);

    const PulseConnection& connection_;
    pa_stream* stream_ = nullptr;
    uint32_t channels_;
    Handler handler_;
    void* target_;
};

}  // namespace tovik
