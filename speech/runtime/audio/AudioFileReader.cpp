/*
 * Pulls packets from an FFmpeg demuxer, decodes them and queues the samples as float planes until
 * they are read. Opening decodes the first frame at once, because that frame fixes the rate and
 * channel count; later frames that differ go through a resampler. A read runs decodeMore until the
 * queue holds enough, and decodeMore passes each frame to append, which hands it to place for
 * trimming and queueing. A seek empties the queue and leaves a target in skipUntil, which append
 * uses to drop the samples before it. All of this works on one shared state without locking.
 */
#include "speech/runtime/audio/AudioFileReader.h"

#include "speech/runtime/audio/FFmpegResampler.h"
#include "speech/runtime/platform/FileOps.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

namespace tovik::ffmpeg {

namespace {

// A bound for loops over decoder errors, so that a file of nothing but damaged packets ends.
constexpr int maxConsecutiveDecodeErrors = 10000;

}  // namespace

// Two counters describe the queue: `decoded` counts frames put in and `position` frames handed
// out, so their difference is what pendingFrames returns. A seek sets both to the target to keep
// that true.
struct AudioFileReader::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    // There are two end flags because a decoder can still hold frames after the file has given its
    // last packet.
    bool demuxEnded = false;
    bool decoderEnded = false;

    int rate = 0;
    int channels = 0;
    bool sawFrame = false;
    int64_t claimed = 0;
    // Where the container itself ends the presentation (MP4 edit lists trim the encoder's padding).
    std::optional<int64_t> presentationEnd;
    int64_t decoded = 0;  // frames placed into `pending` so far
    int64_t position = 0;
    // After a seek: decoded frames before this one are dropped.
    std::optional<int64_t> skipUntil;

    // Decoded frames not yet handed out, from `pendingOffset` on.
    Channels pending;
    // An offset lets small reads advance without shifting the vectors each time.
    size_t pendingOffset = 0;

    // Frames whose format differs from the reader's pass through this resampler.
    SwrPointer normaliser;
    // The input format the resampler was built for; a frame that differs from it forces a new
    // resampler.
    AVSampleFormat normaliserFormat = AV_SAMPLE_FMT_NONE;
    int normaliserRate = 0;
    int normaliserChannels = 0;

    // The bound of bytes read without audio, 0 for none, and where in the file the last audio
    // packet ended.
    int64_t bytesWithoutAudio = 0;
    int64_t audioAt = 0;
    static int interrupted(void* opaque) {
        // FFmpeg polls this during I/O and aborts the operation when it returns nonzero. With a
        // bound of 1000000 bytes and audioAt at 4000000, reading stops once the position passes
        // 5000000. The null tests cover the time before the I/O context exists.
        const auto* self = static_cast<const Impl*>(opaque);
        return self->format && self->format->pb && self->format->pb->pos - self->audioAt > self->bytesWithoutAudio;
    }

    ~Impl() {
        // These calls accept null, so a reader whose open threw halfway is cleaned up the same
        // way.
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    void open(const std::filesystem::path& path) {
        quietenLogging();
        // FFmpeg would wait on a named pipe and read a device without end.
        try {
            requireRegularFile(path);
        } catch (const std::system_error& error) {
            throw FFmpegError(error.what());
        }
        if (bytesWithoutAudio > 0) {
            // The context is allocated by hand because the callback must be in place before
            // avformat_open_input starts reading. If opening fails, that call frees the context
            // and nulls the pointer.
            format = avformat_alloc_context();
            if (!format) throw FFmpegError(AVERROR(ENOMEM));
            format->interrupt_callback = AVIOInterruptCB{&Impl::interrupted, this};
        }
        check(avformat_open_input(&format, fileURL(path).c_str(), nullptr, nullptr));
        check(avformat_find_stream_info(format, nullptr));
        const AVCodec* decoder = nullptr;
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (streamIndex == AVERROR_STREAM_NOT_FOUND) throw FFmpegError("the file holds no audio stream", streamIndex);
        if (streamIndex == AVERROR_DECODER_NOT_FOUND) throw FFmpegError("no decoder for the file's audio", streamIndex);
        check(streamIndex);
        // Tells the demuxer to drop packets of the other streams; decodeMore still tests the index
        // for any that come through.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
        AVStream* stream = format->streams[streamIndex];
        codec = avcodec_alloc_context3(decoder);
        if (!codec) throw FFmpegError(AVERROR(ENOMEM));
        check(avcodec_parameters_to_context(codec, stream->codecpar));
        codec->thread_count = 1;
        check(avcodec_open2(codec, decoder, nullptr));
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) throw FFmpegError(AVERROR(ENOMEM));

        // Header values are provisional: append replaces them with those of the first decoded
        // frame, and they stay only if no frame decodes.
        rate = stream->codecpar->sample_rate;
        channels = stream->codecpar->ch_layout.nb_channels;
        // A duration of 90000 in units of 1/90000 second at 48000 Hz gives 48000 frames. The
        // demuxer's name is a comma-separated list, hence the substring search for "mp4".
        if (stream->duration > 0 && rate > 0) {
            claimed = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
            if (std::strstr(format->iformat->name, "mp4")) presentationEnd = claimed;
        } else if (format->duration > 0 && rate > 0) {
            // The container's duration is in microseconds: 2500000 at 48000 Hz gives 120000
            // frames.
            claimed = av_rescale(format->duration, rate, AV_TIME_BASE);
        }
        // The first frame fixes the format every later frame is brought to.
        decodeMore();
    }

    size_t pendingFrames() const { return pending.empty() ? 0 : pending[0].size() - pendingOffset; }

    void compactPending() {
        if (pendingOffset == 0) return;
        for (auto& channel : pending) channel.erase(channel.begin(), channel.begin() + static_cast<long>(pendingOffset));
        pendingOffset = 0;
    }

    // Decodes until at least one more frame is pending; false at the end of the file.
    bool decodeMore() {
        int errors = 0;
        while (!decoderEnded) {
            // Frames are taken before another packet is sent, because one packet can yield several
            // and a decoder may refuse input while output waits.
            int result = avcodec_receive_frame(codec, frame);
            if (result == 0) {
                size_t before = pendingFrames();
                append(frame);
                av_frame_unref(frame);
                // A frame can add nothing, for instance when it lies before a seek target or past
                // the presentation's end, so the loop goes on until the queue really grows.
                if (pendingFrames() > before) return true;
                continue;
            }
            if (result == AVERROR_EOF) {
                decoderEnded = true;
                // The resampler keeps back some samples as filter delay; without this flush the
                // end of the audio would be lost.
                if (normaliser) {
                    size_t before = pendingFrames();
                    Channels tail(static_cast<size_t>(channels));
                    flushResampler(normaliser.get(), tail);
                    place(tail);
                    return pendingFrames() > before;
                }
                return false;
            }
            // Damaged data is skipped rather than ending the file; the counter bounds how long
            // that may go on.
            if (result == AVERROR_INVALIDDATA) {
                if (++errors > maxConsecutiveDecodeErrors) throw FFmpegError(result);
                continue;
            }
            if (result != AVERROR(EAGAIN)) check(result);
            if (demuxEnded) {
                // EAGAIN after the flush packet cannot happen; treat it as the end.
                decoderEnded = true;
                return false;
            }
            result = av_read_frame(format, packet);
            if (result == AVERROR_EOF) {
                demuxEnded = true;
                // A null packet switches the decoder to draining, and the loop then collects its
                // remaining frames until it reports the end.
                check(avcodec_send_packet(codec, nullptr));
                continue;
            }
            check(result);
            if (packet->stream_index != streamIndex) {
                av_packet_unref(packet);
                continue;
            }
            // Only packets of the chosen stream move this mark, so bytes of other streams count
            // towards the bound.
            if (format->pb) audioAt = format->pb->pos;
            result = avcodec_send_packet(codec, packet);
            // The decoder keeps its own reference, and releasing ours before the result is checked
            // covers the throwing path too.
            av_packet_unref(packet);
            if (result == AVERROR_INVALIDDATA) {
                if (++errors > maxConsecutiveDecodeErrors) throw FFmpegError(result);
                continue;
            }
            check(result);
            // An accepted packet ends the run of errors, so scattered damage in a long file does
            // not add up to the limit.
            errors = 0;
        }
        return false;
    }

    void seek(int64_t target) {
        if (rate <= 0) return;
        AVStream* stream = format->streams[streamIndex];
        // A tenth of a second ahead of the target: enough for a decoder to build up its overlap.
        const int64_t from = std::max<int64_t>(0, target - rate / 10);
        // At 48000 Hz a target of 96000 starts from frame 91200, which is 1900 in a time base of
        // 1/1000 second.
        int64_t timestamp = av_rescale_q(from, AVRational{1, rate}, stream->time_base);
        // Stream timestamps need not start at zero; leadingSamplesToDrop subtracts the same
        // offset.
        if (stream->start_time != AV_NOPTS_VALUE) timestamp += stream->start_time;
        // The upper limit equals the timestamp, so the demuxer may land earlier but not later.
        // Landing early costs only decoding, since the excess is dropped.
        check(avformat_seek_file(format, streamIndex, INT64_MIN, timestamp, timestamp, 0), "seek");
        // Clears frames from the old position and takes the decoder out of draining, so a seek
        // also works after the end was reached.
        avcodec_flush_buffers(codec);
        demuxEnded = false;
        decoderEnded = false;
        // Only the samples are cleared; the number of planes must survive because place and read
        // loop over it.
        for (auto& channel : pending) channel.clear();
        pendingOffset = 0;
        // The resampler still holds samples from the old position. append builds a new one when a
        // frame needs it.
        normaliser.reset();
        // Counting restarts at the target because the samples before it are never queued, which
        // keeps the trimming in place aligned with the file.
        decoded = std::max<int64_t>(target, 0);
        position = decoded;
        skipUntil = decoded;
    }

    // How many leading samples of a frame lie before the seek target; all of them when the whole
    // frame does. Frames without a timestamp end the skipping.
    int64_t leadingSamplesToDrop(const AVFrame* decodedFrame) {
        if (!skipUntil) return 0;
        const int64_t timestamp = decodedFrame->best_effort_timestamp;
        if (timestamp == AV_NOPTS_VALUE) {
            skipUntil.reset();
            return 0;
        }
        AVStream* stream = format->streams[streamIndex];
        const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        const int64_t start = av_rescale_q(timestamp - origin, stream->time_base, AVRational{1, rate});
        // For a target of 96000, a frame of 1024 samples starting at 94208 gives 1792 and is
        // dropped whole. The next, starting at 95232, gives 768, ends the skipping and keeps its
        // last 256 samples. A frame starting past the target gives a negative value, which becomes
        // 0.
        const int64_t drop = *skipUntil - start;
        if (drop < decodedFrame->nb_samples) skipUntil.reset();
        return std::max<int64_t>(drop, 0);
    }

    static void dropLeading(Channels& block, int64_t frames) {
        if (frames <= 0) return;
        // The count is clamped to the plane's size because a resampled block can be shorter than
        // the number of frames to drop.
        for (auto& channel : block)
            channel.erase(channel.begin(), channel.begin() + std::min<long>(static_cast<long>(frames),
                                                                            static_cast<long>(channel.size())));
    }

    void append(const AVFrame* decodedFrame) {
        int frameChannels = decodedFrame->ch_layout.nb_channels;
        int frameRate = decodedFrame->sample_rate;
        auto frameFormat = static_cast<AVSampleFormat>(decodedFrame->format);
        // Empty or malformed frames are ignored, so the first frame that fixes the reader's format
        // has a usable rate and channel count.
        if (decodedFrame->nb_samples <= 0 || frameChannels < 1 || frameRate < 1) return;
        const int64_t drop = sawFrame ? leadingSamplesToDrop(decodedFrame) : 0;
        if (drop >= decodedFrame->nb_samples) return;
        if (!sawFrame) {
            sawFrame = true;
            rate = frameRate;
            channels = frameChannels;
            pending.assign(static_cast<size_t>(channels), {});
        }
        // Once a resampler exists even matching frames go through it, because it may hold earlier
        // samples that have to come out first.
        if (frameFormat == AV_SAMPLE_FMT_FLTP && frameRate == rate && frameChannels == channels && !normaliser) {
            Channels block(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c) {
                auto* data = reinterpret_cast<const float*>(decodedFrame->extended_data[c]);
                block[static_cast<size_t>(c)].assign(data, data + decodedFrame->nb_samples);
            }
            dropLeading(block, drop);
            place(block);
            return;
        }
        Channels block(static_cast<size_t>(channels));
        if (!normaliser || frameFormat != normaliserFormat || frameRate != normaliserRate ||
            frameChannels != normaliserChannels) {
            // The old resampler's tail goes into the block ahead of the new one's output, so no
            // samples are lost or reordered at a format change.
            if (normaliser) flushResampler(normaliser.get(), block);
            normaliser = makeResampler(frameFormat, frameRate, frameChannels, rate, channels);
            normaliserFormat = frameFormat;
            normaliserRate = frameRate;
            normaliserChannels = frameChannels;
        }
        runResampler(normaliser.get(), decodedFrame->extended_data, decodedFrame->nb_samples, block);
        dropLeading(block, av_rescale(drop, rate, frameRate));
        place(block);
    }

    // Adds decoded frames to the pending ones, up to where the container ends the presentation.
    void place(Channels& block) {
        if (block.empty() || block[0].empty()) return;
        size_t frames = block[0].size();
        if (presentationEnd) {
            // With an end at 100000 and 99328 frames decoded, only 672 of a 1024-frame block are
            // kept. Once the room is 0, later blocks add nothing and decoding runs on to the end
            // of the file.
            int64_t room = std::max<int64_t>(*presentationEnd - decoded, 0);
            frames = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(frames)));
        }
        if (frames == 0) return;
        // When everything queued has been handed out, clearing is cheaper than erasing from the
        // front and keeps the memory for reuse.
        if (pendingOffset > 0 && pendingFrames() == 0) {
            for (auto& channel : pending) channel.clear();
            pendingOffset = 0;
        }
        for (size_t c = 0; c < pending.size(); ++c)
            pending[c].insert(pending[c].end(), block[c].begin(), block[c].begin() + static_cast<long>(frames));
        decoded += static_cast<int64_t>(frames);
    }
};

AudioFileReader::AudioFileReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    impl_->open(path);
}

AudioFileReader::AudioFileReader(const std::filesystem::path& path, int64_t bytesWithoutAudio)
    : impl_(std::make_unique<Impl>()) {
    // This must be set before open, which installs the callback only for a positive bound.
    // Negative values count as no bound.
    impl_->bytesWithoutAudio = std::max<int64_t>(bytesWithoutAudio, 0);
    impl_->open(path);
}

AudioFileReader::~AudioFileReader() = default;

int AudioFileReader::sampleRate() const { return impl_->rate; }
int AudioFileReader::channelCount() const { return impl_->channels; }
// Having seen a frame is not enough, since trimming to the presentation's end can discard all of
// it.
bool AudioFileReader::hasAudio() { return impl_->sawFrame && (impl_->decoded > 0); }
int64_t AudioFileReader::claimedFrames() const { return impl_->claimed; }
int64_t AudioFileReader::position() const { return impl_->position; }

void AudioFileReader::seek(int64_t frame) { impl_->seek(frame); }

int64_t AudioFileReader::read(Channels& into, int64_t maxFrames) {
    Impl& d = *impl_;
    if (maxFrames <= 0 || !d.sawFrame) return 0;
    // Decoding stops when enough is queued or the file ends, so a short count means the end was
    // reached. Surplus frames wait for the next read.
    while (static_cast<int64_t>(d.pendingFrames()) < maxFrames && d.decodeMore()) {
    }
    size_t frames = static_cast<size_t>(std::min<int64_t>(maxFrames, static_cast<int64_t>(d.pendingFrames())));
    into.resize(d.pending.size());
    for (size_t c = 0; c < d.pending.size(); ++c) {
        auto begin = d.pending[c].begin() + static_cast<long>(d.pendingOffset);
        into[c].insert(into[c].end(), begin, begin + static_cast<long>(frames));
    }
    d.pendingOffset += frames;
    // Spent samples are erased when the queue is empty or after 1048576 frames, which bounds
    // memory without moving data on every read.
    if (d.pendingOffset >= d.pending[0].size() || d.pendingOffset > (1u << 20)) d.compactPending();
    d.position += static_cast<int64_t>(frames);
    return static_cast<int64_t>(frames);
}

int64_t AudioFileReader::countFrames(const std::filesystem::path& path, int64_t bytesWithoutAudio) {
    AudioFileReader reader(path, bytesWithoutAudio);
    Channels scratch;
    int64_t total = 0;
    for (;;) {
        // Clearing the planes each round keeps memory flat however long the file is, because read
        // appends.
        for (auto& channel : scratch) channel.clear();
        int64_t frames = reader.read(scratch, 1 << 16);
        if (frames == 0) return total;
        total += frames;
    }
}

}  // namespace tovik::ffmpeg
