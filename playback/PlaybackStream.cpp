#include "playback/PlaybackStream.h"

#include "speech/runtime/audio/FFmpegResampler.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovik {

namespace {

// What the stream keeps queued on the server: short, so that a pause, a seek or a new speed is
// heard at once; long enough that a busy machine does not run it dry.
constexpr double targetLatencySeconds = 0.08;
// Input frames decoded per step of the worker.
constexpr int64_t decodeStep = 1024;

// Cancels a request whose answer would come back to the stream object, so that no answer reaches a
// stream that is gone or has moved on.
void cancelRequest(pa_operation*& operation) {
    if (!operation) return;
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
    operation = nullptr;
}

}  // namespace

// libavfilter's atempo between planar float input and interleaved float output; at normal speed
// the frames only get interleaved.
class TempoFilter {
public:
    TempoFilter(int rate, int channels, float tempo) : rate_(rate), channels_(channels) {
        if (tempo == 1.0f) return;
        graph_ = avfilter_graph_alloc();
        if (!graph_) throw ffmpeg::FFmpegError(AVERROR(ENOMEM));
        char layout[64];
        AVChannelLayout channelLayout{};
        av_channel_layout_default(&channelLayout, channels);
        av_channel_layout_describe(&channelLayout, layout, sizeof layout);
        const std::string source = "time_base=1/" + std::to_string(rate) + ":sample_rate=" + std::to_string(rate) +
                                   ":sample_fmt=fltp:channel_layout=" + layout;
        char tempoText[32];
        std::snprintf(tempoText, sizeof tempoText, "tempo=%.4f", static_cast<double>(tempo));
        AVFilterContext* atempo = nullptr;
        AVFilterContext* format = nullptr;
        ffmpeg::check(avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", source.c_str(),
                                                   nullptr, graph_), "abuffer");
        ffmpeg::check(avfilter_graph_create_filter(&atempo, avfilter_get_by_name("atempo"), "tempo", tempoText,
                                                   nullptr, graph_), "atempo");
        ffmpeg::check(avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), "format",
                                                   "sample_fmts=flt", nullptr, graph_), "aformat");
        ffmpeg::check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                                   nullptr, graph_), "abuffersink");
        ffmpeg::check(avfilter_link(source_, 0, atempo, 0));
        ffmpeg::check(avfilter_link(atempo, 0, format, 0));
        ffmpeg::check(avfilter_link(format, 0, sink_, 0));
        ffmpeg::check(avfilter_graph_config(graph_, nullptr), "filter graph");
        frame_ = av_frame_alloc();
        if (!frame_) throw ffmpeg::FFmpegError(AVERROR(ENOMEM));
    }
    ~TempoFilter() {
        av_frame_free(&frame_);
        avfilter_graph_free(&graph_);
    }
    TempoFilter(const TempoFilter&) = delete;
    TempoFilter& operator=(const TempoFilter&) = delete;

    // Feeds planar input (all channels of equal length); appends what comes out, interleaved.
    void push(const ffmpeg::Channels& input, std::vector<float>& output) {
        const size_t frames = input.empty() ? 0 : input[0].size();
        if (frames == 0) return;
        if (!graph_) {
            const size_t start = output.size();
            output.resize(start + frames * static_cast<size_t>(channels_));
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < channels_; ++c)
                    output[start + i * static_cast<size_t>(channels_) + static_cast<size_t>(c)] =
                        input[static_cast<size_t>(c)][i];
            return;
        }
        AVFrame* frame = av_frame_alloc();
        if (!frame) throw ffmpeg::FFmpegError(AVERROR(ENOMEM));
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = rate_;
        av_channel_layout_default(&frame->ch_layout, channels_);
        frame->nb_samples = static_cast<int>(frames);
        frame->pts = pts_;
        pts_ += static_cast<int64_t>(frames);
        int result = av_frame_get_buffer(frame, 0);
        if (result >= 0) {
            for (int c = 0; c < channels_; ++c)
                std::memcpy(frame->extended_data[c], input[static_cast<size_t>(c)].data(), frames * sizeof(float));
            result = av_buffersrc_add_frame(source_, frame);
        }
        av_frame_free(&frame);
        ffmpeg::check(result, "tempo");
        pull(output);
    }

    // The end of the input: what the filter still holds comes out.
    void finish(std::vector<float>& output) {
        if (!graph_) return;
        ffmpeg::check(av_buffersrc_add_frame(source_, nullptr), "tempo");
        pull(output);
    }

private:
    void pull(std::vector<float>& output) {
        for (;;) {
            const int result = av_buffersink_get_frame(sink_, frame_);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            ffmpeg::check(result, "tempo");
            const auto* data = reinterpret_cast<const float*>(frame_->data[0]);
            output.insert(output.end(), data, data + static_cast<size_t>(frame_->nb_samples) * channels_);
            av_frame_unref(frame_);
        }
    }

    int rate_;
    int channels_;
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    AVFrame* frame_ = nullptr;
    int64_t pts_ = 0;
};

PlaybackStream::PlaybackStream(const std::filesystem::path& file, Report report)
    : file_(file), report_(std::move(report)), reader_(file) {
    sampleRate_ = reader_.sampleRate();
    fileChannels_ = reader_.channelCount();
    if (sampleRate_ <= 0 || sampleRate_ > static_cast<int>(PA_RATE_MAX) || fileChannels_ < 1 || !reader_.hasAudio())
        throw ffmpeg::FFmpegError("the file holds no playable audio");
    // Our recordings carry two channels; a file with more is mixed down to two.
    channels_ = std::min(fileChannels_, 2);
}

PlaybackStream::~PlaybackStream() { disconnect(); }

void PlaybackStream::disconnect() {
    if (!connection_) return;
    {
        PulseConnection::Lock lock(*connection_);
        quit_ = true;
        connection_->signal();
    }
    if (worker_.joinable()) worker_.join();
    PulseConnection::Lock lock(*connection_);
    cancelRequest(drain_);
    cancelRequest(uncork_);
    if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    alive_ = false;
    quit_ = false;
}

bool PlaybackStream::connect(const std::shared_ptr<PulseConnection>& connection) {
    const double position = currentTime();
    disconnect();
    connection_ = connection;
    if (!connection_) return false;
    PulseConnection::Lock lock(*connection_);
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(sampleRate_), static_cast<uint8_t>(channels_)};
    stream_ = pa_stream_new(connection_->context(), "Tovik", &format, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, stateChanged, this);
    pa_stream_set_write_callback(stream_, writable, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(
        static_cast<pa_usec_t>(targetLatencySeconds * PA_USEC_PER_SEC), &format));
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    pa_cvolume volume;
    pa_cvolume_set(&volume, format.channels, pa_sw_volume_from_linear(volume_));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    bool ready = false;
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, &volume, nullptr) == 0) {
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) {
                ready = true;
                break;
            }
            if (!PA_STREAM_IS_GOOD(state)) break;
            connection_->wait();
        }
    }
    if (!ready) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        return false;
    }
    alive_ = true;
    playing_ = false;
    decodeFailed_ = false;
    seekRequest_ = position;
    heard_ = position;
    worker_ = std::thread([this] { run(); });
    return true;
}

bool PlaybackStream::connected() const {
    if (!connection_) return false;
    PulseConnection::Lock lock(*connection_);
    return stream_ && alive_;
}

void PlaybackStream::stateChanged(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PlaybackStream*>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        // Killed by the server or its user, or the server went away: the stream has stopped by itself.
        self->alive_ = false;
        self->playing_ = false;
    }
    self->connection_->signal();
}

void PlaybackStream::writable(pa_stream*, size_t, void* userdata) {
    static_cast<PlaybackStream*>(userdata)->connection_->signal();
}

void PlaybackStream::drained(pa_stream*, int success, void* userdata) {
    auto* self = static_cast<PlaybackStream*>(userdata);
    if (self->drain_) {
        pa_operation_unref(self->drain_);
        self->drain_ = nullptr;
    }
    if (!success) return;
    self->heardLocked();
    self->playing_ = false;
    self->drainedToEnd_ = true;
    if (self->report_.finished) self->report_.finished();
}

void PlaybackStream::play() {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    if (!stream_ || !alive_) return;
    playing_ = true;
    firstWrite_.reset();
    // After a decoding failure, playing again tries the file again from where it stopped.
    if (decodeFailed_) {
        decodeFailed_ = false;
        seekRequest_ = heard_;
        connection_->signal();
    }
    // A filled stream sounds once the server has it uncorked; an empty one with its first write.
    measureFirstWrite_ = seekRequest_ || framesWritten_ == 0;
    // The answer comes back to this object: the request is kept so that disconnecting cancels it.
    cancelRequest(uncork_);
    uncork_ = pa_stream_cork(stream_, 0, uncorked, this);
    // A stream that holds less than its start threshold (the very end of a file) starts anyway.
    if (allWritten_) {
        if (auto* operation = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(operation);
    }
}

void PlaybackStream::uncorked(pa_stream*, int success, void* userdata) {
    auto* self = static_cast<PlaybackStream*>(userdata);
    if (self->uncork_) {
        pa_operation_unref(self->uncork_);
        self->uncork_ = nullptr;
    }
    if (success && !self->measureFirstWrite_ && !self->firstWrite_) self->noteFirstSound();
}

void PlaybackStream::noteFirstSound() {
    FirstWrite first{std::chrono::steady_clock::now(), 0, 0};
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) == 0 && !negative) first.queueMicroseconds = latency;
    if (const pa_timing_info* timing = pa_stream_get_timing_info(stream_))
        first.deviceMicroseconds = timing->sink_usec + timing->transport_usec;
    firstWrite_ = first;
}

void PlaybackStream::pause() {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    heardLocked();
    playing_ = false;
    if (stream_ && alive_)
        if (auto* operation = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(operation);
}

void PlaybackStream::seek(double seconds) {
    if (!connection_) {
        heard_ = seconds;
        return;
    }
    PulseConnection::Lock lock(*connection_);
    seekRequest_ = seconds;
    heard_ = seconds;
    if (playing_) {
        measureFirstWrite_ = true;
        firstWrite_.reset();
    }
    connection_->signal();
}

void PlaybackStream::setRate(float rate) {
    if (!connection_) {
        rate_ = rate;
        return;
    }
    PulseConnection::Lock lock(*connection_);
    if (rate == rate_) return;
    rate_ = rate;
    // What the server holds was made at the old speed: it is replaced from the present position.
    if (!seekRequest_) seekRequest_ = heardLocked();
    connection_->signal();
}

void PlaybackStream::setVolume(float volume) {
    volume_ = volume;
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    if (!stream_ || !alive_) return;
    pa_cvolume levels;
    pa_cvolume_set(&levels, static_cast<unsigned>(channels_), pa_sw_volume_from_linear(volume));
    if (auto* operation = pa_context_set_sink_input_volume(connection_->context(), pa_stream_get_index(stream_),
                                                           &levels, nullptr, nullptr))
        pa_operation_unref(operation);
}

bool PlaybackStream::isPlaying() const {
    if (!connection_) return false;
    PulseConnection::Lock lock(*connection_);
    return playing_ && alive_;
}

bool PlaybackStream::playedToEnd() const {
    if (!connection_) return false;
    PulseConnection::Lock lock(*connection_);
    return drainedToEnd_;
}

bool PlaybackStream::hasFailed() const {
    if (!connection_) return false;
    PulseConnection::Lock lock(*connection_);
    return decodeFailed_;
}

double PlaybackStream::currentTime() const {
    if (!connection_) return heard_;
    PulseConnection::Lock lock(*connection_);
    return heardLocked();
}

std::optional<PlaybackStream::FirstWrite> PlaybackStream::firstWrite() const {
    if (!connection_) return std::nullopt;
    PulseConnection::Lock lock(*connection_);
    return firstWrite_;
}

// The file position at the write end, less what the server still holds ahead of the speakers.
double PlaybackStream::heardLocked() const {
    if (seekRequest_) return heard_ = *seekRequest_;
    if (!stream_ || !alive_) return heard_;
    const double written = segmentStart_ + static_cast<double>(framesWritten_) * streamRate_ / sampleRate_;
    pa_usec_t latency = 0;
    int negative = 0;
    if (framesWritten_ == 0) return heard_ = segmentStart_;
    // Until the server has sent its first timing report the last position stands.
    if (pa_stream_get_latency(stream_, &latency, &negative) != 0) return heard_;
    const double queued = negative ? 0.0 : static_cast<double>(latency) / PA_USEC_PER_SEC;
    return heard_ = std::clamp(written - queued * streamRate_, segmentStart_, written);
}

bool PlaybackStream::workPending() const {
    if (quit_ || seekRequest_) return true;
    if (!stream_ || !alive_ || allWritten_ || decodeFailed_) return false;
    const size_t room = pa_stream_writable_size(stream_);
    return room != static_cast<size_t>(-1) && room > 0;
}

void PlaybackStream::restartDecoding(double seconds, float rate) {
    reader_.seek(static_cast<int64_t>(std::llround(std::max(seconds, 0.0) * sampleRate_)));
    readerEnded_ = false;
    filter_ = std::make_unique<TempoFilter>(sampleRate_, channels_, rate);
}

std::vector<float> PlaybackStream::produce(size_t frames, bool& ended) {
    std::vector<float> output;
    output.reserve(frames * static_cast<size_t>(channels_));
    ffmpeg::Channels input;
    ffmpeg::SwrPointer downmix;
    if (fileChannels_ > channels_)
        downmix = ffmpeg::makeResampler(AV_SAMPLE_FMT_FLTP, sampleRate_, fileChannels_, sampleRate_, channels_);
    while (output.size() < frames * static_cast<size_t>(channels_) && !readerEnded_) {
        for (auto& channel : input) channel.clear();
        if (reader_.read(input, decodeStep) == 0) {
            readerEnded_ = true;
            filter_->finish(output);
            break;
        }
        if (downmix) {
            std::vector<const uint8_t*> planes;
            for (auto& channel : input) planes.push_back(reinterpret_cast<const uint8_t*>(channel.data()));
            ffmpeg::Channels mixed(static_cast<size_t>(channels_));
            ffmpeg::runResampler(downmix.get(), planes.data(), static_cast<int>(input[0].size()), mixed);
            filter_->push(mixed, output);
        } else {
            filter_->push(input, output);
        }
    }
    ended = readerEnded_;
    return output;
}

void PlaybackStream::run() {
    PulseConnection::Lock lock(*connection_);
    for (;;) {
        while (!workPending()) connection_->wait();
        if (quit_) return;
        if (seekRequest_) {
            const double target = *seekRequest_;
            const float rate = rate_;
            cancelRequest(drain_);
            if (stream_ && alive_)
                if (auto* operation = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(operation);
            segmentStart_ = target;
            framesWritten_ = 0;
            streamRate_ = rate;
            allWritten_ = false;
            drainedToEnd_ = false;
            decodeFailed_ = false;
            seekRequest_.reset();
            std::string failure;
            pa_threaded_mainloop_unlock(connection_->mainloop());
            try {
                restartDecoding(target, rate);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            pa_threaded_mainloop_lock(connection_->mainloop());
            if (!failure.empty() && !seekRequest_) {
                decodeFailed_ = true;
                playing_ = false;
                if (report_.failed) report_.failed(failure);
            }
            continue;
        }
        const size_t room = pa_stream_writable_size(stream_);
        const size_t frames = room / (sizeof(float) * static_cast<size_t>(channels_));
        bool ended = false;
        std::vector<float> samples;
        std::string failure;
        pa_threaded_mainloop_unlock(connection_->mainloop());
        try {
            samples = produce(std::max<size_t>(frames, 1), ended);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        pa_threaded_mainloop_lock(connection_->mainloop());
        // A seek that came in meanwhile makes this audio stale; the stream may have ended too.
        if (seekRequest_ || quit_ || !stream_ || !alive_) continue;
        if (!failure.empty()) {
            decodeFailed_ = true;
            playing_ = false;
            if (auto* operation = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(operation);
            if (report_.failed) report_.failed(failure);
            continue;
        }
        if (!samples.empty()) {
            pa_stream_write(stream_, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
            framesWritten_ += static_cast<int64_t>(samples.size() / static_cast<size_t>(channels_));
            if (measureFirstWrite_ && playing_) {
                measureFirstWrite_ = false;
                noteFirstSound();
            }
        }
        if (ended) {
            allWritten_ = true;
            drain_ = pa_stream_drain(stream_, drained, this);
        }
    }
}

}  // namespace tovik
