/*
 * Reads, converts and writes audio through the FFmpeg libraries, with planar float as the format
 * shared by all three. The reader pulls packets through the decoder into a queue of pending
 * frames, brings frames of a differing format to that of the first one, and serves reads from the
 * queue. The converter wraps one resampler, whose held-back samples come out on flush. The writer
 * gathers samples into frames of the encoder's size, and finish must run to encode the rest and
 * complete the container. Failures reported by FFmpeg are thrown as FFmpegError.
 */
#include "speech/runtime/FFmpegAudio.h"
#include "speech/runtime/FileOps.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace tovik::ffmpeg {

namespace {

// A bound for loops over decoder errors, so that a file of nothing but damaged packets ends.
constexpr int maxConsecutiveDecodeErrors = 10000;
// The resampler's own limit on channels.
constexpr int maxResamplerChannels = 64;

// FFmpeg's informational chatter (encoder statistics on every close) is not for the user's
// console; its errors stay visible, and every failure also reaches the caller as an exception.
// A level another part of the process set on purpose is left alone.
void quietenLogging() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    });
}

// FFmpeg reads "name:" at the start of a path as a protocol ("concat:", "http:"); the explicit
// file protocol keeps every path a plain file name.
std::string fileURL(const std::filesystem::path& path) { return "file:" + path.string(); }

// FFmpeg reports errors as negative numbers; zero and positive results, such as a stream index or
// a sample count, pass.
void check(int code, const std::string& context = {}) {
    if (code < 0) throw FFmpegError(context.empty() ? errorText(code) : context + ": " + errorText(code));
}

// Gives a channel count without speaker positions, so no meaning is attached to the order of the
// channels.
AVChannelLayout unspecifiedLayout(int channels) {
    AVChannelLayout layout{};
    layout.order = AV_CHANNEL_ORDER_UNSPEC;
    layout.nb_channels = channels;
    return layout;
}

struct SwrDeleter {
    // swr_free wants the address of the pointer and clears it; here that is the parameter, a copy
    // of the one held by the unique_ptr.
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using SwrPointer = std::unique_ptr<SwrContext, SwrDeleter>;

// A resampler from any sample format, rate and channel count to planar float at the given
// rate and channel count, with the engine's own channel mapping.
SwrPointer makeResampler(AVSampleFormat inputFormat, int inputRate, int inputChannels, int outputRate,
                         int outputChannels) {
    if (inputChannels < 1 || outputChannels < 1 || inputChannels > maxResamplerChannels ||
        outputChannels > maxResamplerChannels)
        throw FFmpegError("cannot convert " + std::to_string(inputChannels) + " channels to " +
                          std::to_string(outputChannels));
    AVChannelLayout in = unspecifiedLayout(inputChannels);
    AVChannelLayout out = unspecifiedLayout(outputChannels);
    SwrContext* raw = nullptr;
    check(swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLTP, outputRate, &in, inputFormat, inputRate, 0, nullptr));
    SwrPointer context(raw);
    if (inputChannels != outputChannels) {
        // FFmpeg's own down-mix weighs each channel by 1/sqrt(2), which is not a mean; the
        // engine's mapping is set explicitly for every pair of counts.
        std::vector<double> matrix = channelMatrix(inputChannels, outputChannels);
        // The last argument is the distance between rows, one row per output channel. The matrix
        // has to be in place before swr_init, which builds the mixing from it.
        check(swr_set_matrix(context.get(), matrix.data(), inputChannels));
    }
    check(swr_init(context.get()));
    return context;
}

// Runs a resampler over `frames` input frames (null input flushes) and appends its output.
void runResampler(SwrContext* context, const uint8_t* const* input, int frames, Channels& output) {
    // An upper bound that includes samples the resampler still holds, so the buffers are made
    // large enough first and cut to the real count afterwards.
    int capacity = swr_get_out_samples(context, frames);
    check(capacity);
    if (capacity == 0) return;
    size_t channels = output.size();
    std::vector<size_t> start(channels);
    std::vector<uint8_t*> pointers(channels);
    for (size_t c = 0; c < channels; ++c) {
        start[c] = output[c].size();
        output[c].resize(start[c] + static_cast<size_t>(capacity));
        pointers[c] = reinterpret_cast<uint8_t*>(output[c].data() + start[c]);
    }
    int produced = swr_convert(context, pointers.data(), capacity, const_cast<const uint8_t**>(input), frames);
    // Cut back before the result is checked, so a failed conversion leaves `output` at its former
    // length when the exception is thrown.
    for (size_t c = 0; c < channels; ++c) output[c].resize(start[c] + static_cast<size_t>(std::max(produced, 0)));
    check(produced);
}

void flushResampler(SwrContext* context, Channels& output) {
    // Each call hands out what is left; the bound only guards against a resampler that never empties.
    for (int round = 0; round < 64; ++round) {
        // Growth of the first channel tells whether the round produced anything, as the channels
        // grow by equal amounts.
        size_t before = output.empty() ? 0 : output[0].size();
        runResampler(context, nullptr, 0, output);
        if (output.empty() || output[0].size() == before) return;
    }
}

}  // namespace

// av_strerror also writes a generic text for codes it does not know, so its result needs no check.
std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Row by row, one row per output. Two inputs to one give {0.5, 0.5}, their mean; one input to two
// gives {1, 1}, a copy in both. Three inputs to two give {1, 0, 0, 0, 1, 0}: channels map by index
// and the third is dropped. With more outputs than inputs, and at least two inputs, the extra
// outputs stay silent.
std::vector<double> channelMatrix(int inputs, int outputs) {
    std::vector<double> matrix(static_cast<size_t>(inputs) * static_cast<size_t>(outputs), 0.0);
    auto at = [&](int out, int in) -> double& { return matrix[static_cast<size_t>(out * inputs + in)]; };
    if (outputs == 1) {
        for (int in = 0; in < inputs; ++in) at(0, in) = 1.0 / inputs;
    } else if (inputs == 1) {
        for (int out = 0; out < outputs; ++out) at(out, 0) = 1.0;
    } else {
        for (int c = 0; c < std::min(inputs, outputs); ++c) at(c, c) = 1.0;
    }
    return matrix;
}

// ---------------------------------------------------------------------------------------------
// Reader

struct AudioFileReader::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    // Two stages of the end: first the file has no more packets, then the decoder has also handed
    // out what it held. Once the second flag is set, decodeMore returns false at once.
    bool demuxEnded = false;
    bool decoderEnded = false;

    // Taken from the container at first and replaced by the values of the first decoded frame,
    // which then hold for the whole file.
    int rate = 0;
    int channels = 0;
    bool sawFrame = false;
    // Length according to the container's header, in frames; 0 if it states none.
    int64_t claimed = 0;
    // Where the container itself ends the presentation (MP4 edit lists trim the encoder's padding).
    std::optional<int64_t> presentationEnd;
    int64_t decoded = 0;  // frames placed into `pending` so far
    // Frames handed out by read, so it does not exceed `decoded`.
    int64_t position = 0;

    // Decoded frames not yet handed out, from `pendingOffset` on.
    Channels pending;
    size_t pendingOffset = 0;

    // Frames whose format differs from the reader's pass through this resampler.
    SwrPointer normaliser;
    // These three describe the input the current resampler was built for; a frame that differs in
    // one of them causes a new one to be built.
    AVSampleFormat normaliserFormat = AV_SAMPLE_FMT_NONE;
    int normaliserRate = 0;
    int normaliserChannels = 0;

    // Also runs after an open that failed halfway: the FFmpeg free functions used here accept
    // pointers that are still null.
    ~Impl() {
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
        check(avformat_open_input(&format, fileURL(path).c_str(), nullptr, nullptr));
        check(avformat_find_stream_info(format, nullptr));
        const AVCodec* decoder = nullptr;
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (streamIndex == AVERROR_STREAM_NOT_FOUND) throw FFmpegError("the file holds no audio stream");
        if (streamIndex == AVERROR_DECODER_NOT_FOUND) throw FFmpegError("no decoder for the file's audio");
        check(streamIndex);
        // Tells the demuxer to drop packets of other streams, such as cover art or video, before
        // they reach the decode loop.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
        AVStream* stream = format->streams[streamIndex];
        codec = avcodec_alloc_context3(decoder);
        if (!codec) throw FFmpegError(errorText(AVERROR(ENOMEM)));
        check(avcodec_parameters_to_context(codec, stream->codecpar));
        // Decoding stays on the calling thread.
        codec->thread_count = 1;
        check(avcodec_open2(codec, decoder, nullptr));
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) throw FFmpegError(errorText(AVERROR(ENOMEM)));

        rate = stream->codecpar->sample_rate;
        channels = stream->codecpar->ch_layout.nb_channels;
        if (stream->duration > 0 && rate > 0) {
            // Converts from the stream's time base to sample frames: 180000 ticks of 1/90000
            // second are 2 seconds, or 96000 frames at 48000 Hz.
            claimed = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
            // The demuxer's name is a comma-separated list of the formats it covers, hence the
            // substring search.
            if (std::strstr(format->iformat->name, "mp4")) presentationEnd = claimed;
        } else if (format->duration > 0 && rate > 0) {
            // The container-wide duration counts in units of AV_TIME_BASE, not in a stream's time
            // base.
            claimed = av_rescale(format->duration, rate, AV_TIME_BASE);
        }
        // The first frame fixes the format every later frame is brought to.
        decodeMore();
    }

    // Channels in `pending` have equal lengths, so the first one speaks for them all.
    size_t pendingFrames() const { return pending.empty() ? 0 : pending[0].size() - pendingOffset; }

    void compactPending() {
        if (pendingOffset == 0) return;
        for (auto& channel : pending) channel.erase(channel.begin(), channel.begin() + static_cast<long>(pendingOffset));
        pendingOffset = 0;
    }

    // Decodes until at least one more frame is pending; false at the end of the file.
    bool decodeMore() {
        // Counts invalid-data results in a row; a packet the decoder accepts sets it back to zero.
        int errors = 0;
        while (!decoderEnded) {
            // The decoder is asked for a frame before it is given another packet, because one
            // packet may yield several frames.
            int result = avcodec_receive_frame(codec, frame);
            if (result == 0) {
                size_t before = pendingFrames();
                append(frame);
                av_frame_unref(frame);
                // A decoded frame may add nothing: it can be empty, stay inside the resampler, or
                // lie beyond the end of the presentation. Decoding then goes on.
                if (pendingFrames() > before) return true;
                continue;
            }
            if (result == AVERROR_EOF) {
                decoderEnded = true;
                // The resampler still holds the last samples of the audio; they are placed before
                // the end is reported.
                if (normaliser) {
                    size_t before = pendingFrames();
                    Channels tail(static_cast<size_t>(channels));
                    flushResampler(normaliser.get(), tail);
                    place(tail);
                    return pendingFrames() > before;
                }
                return false;
            }
            if (result == AVERROR_INVALIDDATA) {
                if (++errors > maxConsecutiveDecodeErrors) throw FFmpegError(errorText(result));
                continue;
            }
            // EAGAIN is the one remaining result that is no failure: the decoder needs another
            // packet.
            if (result != AVERROR(EAGAIN)) check(result);
            if (demuxEnded) {
                // EAGAIN after the flush packet cannot happen; treat it as the end.
                decoderEnded = true;
                return false;
            }
            result = av_read_frame(format, packet);
            if (result == AVERROR_EOF) {
                demuxEnded = true;
                // A null packet puts the decoder into draining: the loop goes on receiving the
                // frames it held back until it reports AVERROR_EOF.
                check(avcodec_send_packet(codec, nullptr));
                continue;
            }
            check(result);
            if (packet->stream_index != streamIndex) {
                av_packet_unref(packet);
                continue;
            }
            // The decoder cannot refuse this packet as full, since it has just answered EAGAIN to
            // a request for a frame.
            result = avcodec_send_packet(codec, packet);
            // Released before the result is looked at, so the packet is free for reuse on the
            // error paths too.
            av_packet_unref(packet);
            if (result == AVERROR_INVALIDDATA) {
                if (++errors > maxConsecutiveDecodeErrors) throw FFmpegError(errorText(result));
                continue;
            }
            check(result);
            errors = 0;
        }
        return false;
    }

    void append(const AVFrame* decodedFrame) {
        int frameChannels = decodedFrame->ch_layout.nb_channels;
        int frameRate = decodedFrame->sample_rate;
        auto frameFormat = static_cast<AVSampleFormat>(decodedFrame->format);
        if (decodedFrame->nb_samples <= 0 || frameChannels < 1 || frameRate < 1) return;
        if (!sawFrame) {
            sawFrame = true;
            rate = frameRate;
            channels = frameChannels;
            pending.assign(static_cast<size_t>(channels), {});
        }
        // The direct copy is taken while no resampler exists. Once there is one, even frames in
        // the reader's own format go through it or its successor, so that samples still held
        // inside come out in order.
        if (frameFormat == AV_SAMPLE_FMT_FLTP && frameRate == rate && frameChannels == channels && !normaliser) {
            Channels block(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c) {
                // extended_data reaches all planes, whereas the frame's plain data array has room
                // for eight pointers.
                auto* data = reinterpret_cast<const float*>(decodedFrame->extended_data[c]);
                block[static_cast<size_t>(c)].assign(data, data + decodedFrame->nb_samples);
            }
            place(block);
            return;
        }
        Channels block(static_cast<size_t>(channels));
        if (!normaliser || frameFormat != normaliserFormat || frameRate != normaliserRate ||
            frameChannels != normaliserChannels) {
            // The old resampler's remaining samples go into the block first, ahead of the frames
            // in the new format.
            if (normaliser) flushResampler(normaliser.get(), block);
            normaliser = makeResampler(frameFormat, frameRate, frameChannels, rate, channels);
            normaliserFormat = frameFormat;
            normaliserRate = frameRate;
            normaliserChannels = frameChannels;
        }
        runResampler(normaliser.get(), decodedFrame->extended_data, decodedFrame->nb_samples, block);
        place(block);
    }

    // Adds decoded frames to the pending ones, up to where the container ends the presentation.
    void place(Channels& block) {
        if (block.empty() || block[0].empty()) return;
        size_t frames = block[0].size();
        if (presentationEnd) {
            // With an end at 1000 and 900 frames decoded, a block of 1024 adds 100 frames; once
            // the end is reached, further blocks add none.
            int64_t room = std::max<int64_t>(*presentationEnd - decoded, 0);
            frames = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(frames)));
        }
        if (frames == 0) return;
        // A queue that has been read to its end is emptied here, so consumed frames do not pile up
        // before the new ones.
        if (pendingOffset > 0 && pendingFrames() == 0) {
            for (auto& channel : pending) channel.clear();
            pendingOffset = 0;
        }
        for (size_t c = 0; c < pending.size(); ++c)
            pending[c].insert(pending[c].end(), block[c].begin(), block[c].begin() + static_cast<long>(frames));
        decoded += static_cast<int64_t>(frames);
    }
};

// If open throws, the already built `impl_` is destroyed and frees whatever was allocated up to
// then.
AudioFileReader::AudioFileReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    impl_->open(path);
}

AudioFileReader::~AudioFileReader() = default;

int AudioFileReader::sampleRate() const { return impl_->rate; }
int AudioFileReader::channelCount() const { return impl_->channels; }
// Needs no reading, because opening the file already tried to decode the first frames.
bool AudioFileReader::hasAudio() { return impl_->sawFrame && (impl_->decoded > 0); }
int64_t AudioFileReader::claimedFrames() const { return impl_->claimed; }
int64_t AudioFileReader::position() const { return impl_->position; }

// Appends to `into` without clearing it and may return fewer frames than asked for at the end of
// the file. With a positive `maxFrames`, 0 means that nothing is left.
int64_t AudioFileReader::read(Channels& into, int64_t maxFrames) {
    Impl& d = *impl_;
    if (maxFrames <= 0 || !d.sawFrame) return 0;
    while (static_cast<int64_t>(d.pendingFrames()) < maxFrames && d.decodeMore()) {
    }
    size_t frames = static_cast<size_t>(std::min<int64_t>(maxFrames, static_cast<int64_t>(d.pendingFrames())));
    into.resize(d.pending.size());
    for (size_t c = 0; c < d.pending.size(); ++c) {
        auto begin = d.pending[c].begin() + static_cast<long>(d.pendingOffset);
        into[c].insert(into[c].end(), begin, begin + static_cast<long>(frames));
    }
    d.pendingOffset += frames;
    // Moving the rest to the front costs time, so it waits until the queue is used up or more than
    // 1048576 consumed frames lie before the offset.
    if (d.pendingOffset >= d.pending[0].size() || d.pendingOffset > (1u << 20)) d.compactPending();
    d.position += static_cast<int64_t>(frames);
    return static_cast<int64_t>(frames);
}

// Decodes the whole file and counts what comes out, so the result does not rest on the header's
// claim and takes as long as a full read.
int64_t AudioFileReader::countFrames(const std::filesystem::path& path) {
    AudioFileReader reader(path);
    Channels scratch;
    int64_t total = 0;
    for (;;) {
        // read appends, so the buffer is emptied before each round; clearing keeps its memory for
        // reuse.
        for (auto& channel : scratch) channel.clear();
        int64_t frames = reader.read(scratch, 1 << 16);
        if (frames == 0) return total;
        total += frames;
    }
}

// ---------------------------------------------------------------------------------------------
// Converter

struct SampleConverter::Impl {
    int outputChannels = 0;
    SwrPointer resampler;  // absent when input and output formats are equal
};

SampleConverter::SampleConverter(int inputRate, int inputChannels, int outputRate, int outputChannels)
    : impl_(std::make_unique<Impl>()) {
    impl_->outputChannels = outputChannels;
    if (inputRate < 1 || outputRate < 1) throw FFmpegError("cannot convert a rate below 1 Hz");
    // With equal rates and channel counts no resampler is built, and convert copies the samples
    // unchanged.
    if (inputRate != outputRate || inputChannels != outputChannels)
        impl_->resampler = makeResampler(AV_SAMPLE_FMT_FLTP, inputRate, inputChannels, outputRate, outputChannels);
}

SampleConverter::~SampleConverter() = default;

// Appends to `output`. When resampling, it may yield fewer frames than the input stands for, as
// the filter holds some back until later calls or flush.
void SampleConverter::convert(const Channels& input, size_t offset, size_t frames, Channels& output) {
    // Done before the early return, so that `output` has its channels even when no frames come in.
    output.resize(static_cast<size_t>(impl_->outputChannels));
    if (frames == 0) return;
    if (!impl_->resampler) {
        for (size_t c = 0; c < output.size(); ++c) {
            auto begin = input[c].begin() + static_cast<long>(offset);
            output[c].insert(output[c].end(), begin, begin + static_cast<long>(frames));
        }
        return;
    }
    std::vector<const uint8_t*> pointers(input.size());
    // Blocks stay below the resampler's int counts whatever the caller hands in.
    constexpr size_t step = 1 << 20;
    // 2500000 frames go in as 1048576, 1048576 and 402848. The resampler keeps its state between
    // the blocks, so the split leaves no seam.
    for (size_t done = 0; done < frames; done += step) {
        size_t n = std::min(step, frames - done);
        for (size_t c = 0; c < input.size(); ++c)
            pointers[c] = reinterpret_cast<const uint8_t*>(input[c].data() + offset + done);
        runResampler(impl_->resampler.get(), pointers.data(), static_cast<int>(n), output);
    }
}

// Belongs after the last convert; without a resampler nothing is held back and nothing is added.
void SampleConverter::flush(Channels& output) {
    output.resize(static_cast<size_t>(impl_->outputChannels));
    if (impl_->resampler) flushResampler(impl_->resampler.get(), output);
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

std::string lowerExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // The path's extension includes the dot, which is removed so that the names can be compared
    // bare.
    if (!extension.empty()) extension.erase(0, 1);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes beyond ASCII.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return extension;
}

// The container for a path: the engine's own choices for the extensions it names, FFmpeg's guess
// for others, and for a path FFmpeg cannot place either ADTS (AAC) or WAVE (PCM).
const AVOutputFormat* containerFor(const std::filesystem::path& path, Codec codec) {
    std::string extension = lowerExtension(path);
    const char* name = nullptr;
    // "ipod" is FFmpeg's name for its M4A variant of the MP4 muxer.
    if (extension == "m4a") name = "ipod";
    else if (extension == "mp4") name = "mp4";
    else if (extension == "aac") name = "adts";
    else if (extension == "caf") name = "caf";
    else if (extension == "aif" || extension == "aiff") name = "aiff";
    else if (extension == "wav" || extension == "wave") name = "wav";
    if (name) return av_guess_format(name, nullptr, nullptr);
    if (const AVOutputFormat* guessed = av_guess_format(nullptr, path.c_str(), nullptr)) return guessed;
    return av_guess_format(codec == Codec::aac ? "adts" : "wav", nullptr, nullptr);
}

}  // namespace

struct AudioFileWriter::Impl {
    std::filesystem::path path;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Exists for encoders that want frames of a fixed size; null for PCM, which takes blocks of
    // differing lengths.
    AVAudioFifo* fifo = nullptr;
    int channels = 0;
    // Samples sent to the encoder so far, and at the same time the next timestamp, since the time
    // base is one sample.
    int64_t nextPts = 0;
    // Together these tell how far open got: a file that was created but has no header is removed
    // by the constructor, and finish writes a trailer only behind a header.
    bool createdFile = false;
    bool headerWritten = false;
    bool finished = false;

    ~Impl() {
        // A destructor must not let an exception out, least of all while another one is unwinding
        // the stack.
        if (!finished) {
            try {
                finish();
            } catch (const FFmpegError&) {
                // A writer dropped without finish has nobody to report to.
            }
        }
        release();
    }

    // May run twice, from the failing constructor and then from the destructor, so each pointer
    // ends up null. av_audio_fifo_free takes its pointer by value, which is why `fifo` is cleared
    // by hand.
    void release() {
        av_audio_fifo_free(fifo);
        fifo = nullptr;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            // avformat_free_context does not close the file, so that comes first.
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
        }
    }

    void open(const EncoderSettings& settings) {
        quietenLogging();
        if (settings.channels < 1 || settings.sampleRate < 1) throw FFmpegError("invalid format");
        channels = settings.channels;
        const AVOutputFormat* container = containerFor(path, settings.codec);
        check(avformat_alloc_output_context2(&format, container, nullptr, path.c_str()));
        // Asks the muxer to leave out volatile data such as version strings, so that equal input
        // can give equal files.
        format->flags |= AVFMT_FLAG_BITEXACT;

        const AVCodec* encoder = nullptr;
        if (settings.codec == Codec::aac) {
            encoder = avcodec_find_encoder_by_name("aac");
        } else {
            // AIFF stores its samples with the high byte first; the other containers get
            // little-endian PCM.
            bool bigEndian = std::strcmp(format->oformat->name, "aiff") == 0;
            encoder = avcodec_find_encoder(bigEndian ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE);
        }
        if (!encoder) throw FFmpegError("no encoder");
        stream = avformat_new_stream(format, nullptr);
        codec = avcodec_alloc_context3(encoder);
        if (!stream || !codec) throw FFmpegError(errorText(AVERROR(ENOMEM)));
        codec->sample_fmt = settings.codec == Codec::aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        codec->sample_rate = settings.sampleRate;
        av_channel_layout_default(&codec->ch_layout, settings.channels);
        codec->time_base = AVRational{1, settings.sampleRate};
        codec->thread_count = 1;
        codec->flags |= AV_CODEC_FLAG_BITEXACT;
        if (settings.codec == Codec::aac) {
            if (settings.quality) {
                // The native encoder's quality scale runs from 0 to 2; the engine's from 0 to 127.
                codec->flags |= AV_CODEC_FLAG_QSCALE;
                // Quality 0 gives 0, and 127 gives 2 * FF_QP2LAMBDA, the top of the encoder's
                // scale in its own units.
                codec->global_quality = static_cast<int>(std::lround(*settings.quality / 127.0 * 2.0 * FF_QP2LAMBDA));
            } else {
                // AAC carries at most 6144 bits per channel in a frame of 1024 samples; the
                // native encoder would quietly clamp a rate beyond that or below zero.
                double ceiling = 6144.0 * settings.channels * settings.sampleRate / 1024.0;
                // For stereo at 48000 Hz the ceiling is 6144 * 2 * 48000 / 1024 = 576000 bits per
                // second.
                if (settings.bitRate <= 0 || static_cast<double>(settings.bitRate) > ceiling)
                    throw FFmpegError("bit rate " + std::to_string(settings.bitRate) + " not supported");
                codec->bit_rate = settings.bitRate;
            }
        }
        // Containers such as MP4 keep the codec's setup data in their header instead of in the
        // stream. The flag has to be set before the encoder is opened, which is when that data is
        // made.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(codec, encoder, nullptr));
        // Copied after opening, when the encoder has filled in its frame size and setup data.
        check(avcodec_parameters_from_context(stream->codecpar, codec));
        // A wish rather than a setting: writing the header may choose another time base, so
        // packets are rescaled before they are written.
        stream->time_base = codec->time_base;

        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!frame || !packet) throw FFmpegError(errorText(AVERROR(ENOMEM)));
        if (codec->frame_size > 0) {
            // Holds planar float whatever the encoder's format; the size is a starting value, as
            // the queue grows when more is written.
            fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, codec->frame_size * 2);
            if (!fifo) throw FFmpegError(errorText(AVERROR(ENOMEM)));
        }
        // The file is opened after the settings and the encoder have been accepted, so a refusal
        // up to here leaves an existing file at the path untouched.
        check(avio_open(&format->pb, fileURL(path).c_str(), AVIO_FLAG_WRITE));
        createdFile = true;
        // MP4 edit lists count in the movie's time scale, milliseconds by default, which would
        // round the trimmed length of the audio up to the next millisecond.
        AVDictionary* options = nullptr;
        // A muxer without this option leaves it in the dictionary and does not fail, so it can be
        // passed for each container.
        av_dict_set_int(&options, "movie_timescale", settings.sampleRate, 0);
        int written = avformat_write_header(format, &options);
        // Freed before the check, so the dictionary does not leak when the header fails.
        av_dict_free(&options);
        check(written);
        headerWritten = true;
    }

    // Sends `frames` frames of planar float (converted to the encoder's format) to the encoder.
    void encode(const float* const* planes, int frames) {
        av_frame_unref(frame);
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout));
        frame->nb_samples = frames;
        // Takes a new buffer on each call, because the encoder may still hold a reference to the
        // one before.
        check(av_frame_get_buffer(frame, 0));
        if (codec->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            for (int c = 0; c < channels; ++c)
                std::memcpy(frame->extended_data[c], planes[c], sizeof(float) * static_cast<size_t>(frames));
        } else {
            // 16-bit samples are interleaved in a single plane: in stereo, the second channel of
            // frame 3 lands at index 7.
            auto* out = reinterpret_cast<int16_t*>(frame->data[0]);
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c) out[i * channels + c] = toInt16(planes[c][i]);
        }
        frame->pts = nextPts;
        nextPts += frames;
        check(avcodec_send_frame(codec, frame));
        // Packets are fetched after each frame, so the encoder has room for the next one.
        drainPackets();
    }

    static int16_t toInt16(float x) {
        // Written as a negation so that NaN, which fails every comparison, ends here too and does
        // not reach the conversion to an integer.
        if (!(x < 1.0f)) return 32767;
        // The scale is symmetric: -1 and anything below gives -32767, and 0.5 gives 16384 after
        // rounding 16383.5 away from zero.
        return static_cast<int16_t>(std::lround(std::max(x, -1.0f) * 32767.0f));
    }

    void drainPackets() {
        for (;;) {
            int result = avcodec_receive_packet(codec, packet);
            // Neither result is a failure: the encoder wants more input, or it has been drained
            // after the null frame.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            check(result);
            // The encoder may round its last packet up past the input; the container's length
            // (and so every player's) must end with the last sample written.
            if (packet->pts != AV_NOPTS_VALUE && packet->pts + packet->duration > nextPts)
                packet->duration = std::max<int64_t>(nextPts - packet->pts, 0);
            // Follows the trim, which counts in samples: with 1500 samples sent, a packet at 1024
            // lasting 1024 is cut to 476 before its times are converted to the stream's units.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            result = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            check(result);
        }
    }

    void write(const float* const* planes, int64_t frames) {
        if (finished) throw FFmpegError("the file is closed");
        constexpr int64_t step = 1 << 16;
        std::vector<const float*> pointers(static_cast<size_t>(channels));
        // Works in blocks of at most 65536 frames, which keeps the counts within FFmpeg's int
        // parameters.
        for (int64_t done = 0; done < frames; done += step) {
            int n = static_cast<int>(std::min(step, frames - done));
            for (int c = 0; c < channels; ++c) pointers[static_cast<size_t>(c)] = planes[c] + done;
            if (!fifo) {
                encode(pointers.data(), n);
                continue;
            }
            // The queue copies from the planes; its interface is not const-correct.
            auto** data = reinterpret_cast<void**>(const_cast<float**>(pointers.data()));
            // The queue returns the number of samples stored or a negative error, and one
            // comparison covers both. Whole encoder frames are then taken out: after 1500 samples
            // at a frame size of 1024, one frame is encoded and 476 samples wait for the next
            // write or finish.
            if (av_audio_fifo_write(fifo, data, n) < n) throw FFmpegError(errorText(AVERROR(ENOMEM)));
            while (av_audio_fifo_size(fifo) >= codec->frame_size) takeFromFifo(codec->frame_size);
        }
    }

    // Copies out of the queue into temporary planes, since encode expects one contiguous array per
    // channel.
    void takeFromFifo(int frames) {
        std::vector<std::vector<float>> block(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
        std::vector<float*> pointers(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) pointers[static_cast<size_t>(c)] = block[static_cast<size_t>(c)].data();
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(pointers.data()), frames) < frames)
            throw FFmpegError("short read from the encoder queue");
        encode(pointers.data(), frames);
    }

    void finish() {
        if (finished) return;
        // Set before the work starts, so that a finish which throws is not tried again by the
        // destructor, and a second call does nothing.
        finished = true;
        if (!headerWritten) return;
        // The remainder is shorter than a full frame, which the encoder accepts for the last frame
        // alone; nothing but the null frame may follow it.
        if (fifo && av_audio_fifo_size(fifo) > 0) takeFromFifo(av_audio_fifo_size(fifo));
        check(avcodec_send_frame(codec, nullptr));
        // The packets the encoder held back must reach the container before its trailer is
        // written.
        drainPackets();
        check(av_write_trailer(format));
        // Writes are buffered, so a full disk may show up in this field and not in the calls that
        // caused it. It is read before the close, which frees the context.
        int flushed = format->pb ? format->pb->error : 0;
        check(flushed);
        check(avio_closep(&format->pb));
    }
};

AudioFileWriter::AudioFileWriter(const std::filesystem::path& path, const EncoderSettings& settings)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    try {
        impl_->open(settings);
    } catch (...) {
        // Makes the destructor of Impl skip finish and just release what open had allocated.
        impl_->finished = true;
        // A container that refused the stream leaves no half-made file behind.
        if (impl_->createdFile && !impl_->headerWritten) {
            // Closes the file before it is removed, as some platforms refuse to delete an open
            // file.
            impl_->release();
            // A failed removal is ignored so that the caller gets the original exception.
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        throw;
    }
}

AudioFileWriter::~AudioFileWriter() = default;

// Takes one pointer per channel, each to at least `frames` samples. Throws once finish has been
// called.
void AudioFileWriter::write(const float* const* channels, int64_t frames) { impl_->write(channels, frames); }

void AudioFileWriter::finish() { impl_->finish(); }

}  // namespace tovik::ffmpeg
