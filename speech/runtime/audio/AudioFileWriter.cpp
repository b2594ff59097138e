/*
 * Encodes float planes to AAC or 16-bit PCM and writes them into a container. Construction sets up
 * the muxer and encoder, creates the file and writes its header. write then feeds the encoder
 * directly or, for a codec with a fixed frame size, through a sample queue. Each encoded frame is
 * stamped from a running sample count, and the packets it yields go straight to the muxer. finish
 * empties the queue, the encoder and the muxer in that order, then closes the file; after it,
 * writing throws.
 */
#include "speech/runtime/audio/AudioFileWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tovik::ffmpeg {

namespace {

std::string lowerExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // path::extension includes the dot, so "song.M4A" becomes "m4a" here.
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return extension;
}

// The container for a path: the one the settings name, the engine's own choices for the
// extensions it names, FFmpeg's guess for others, and for a path FFmpeg cannot place either ADTS
// (AAC) or WAVE (PCM).
const AVOutputFormat* containerFor(const std::filesystem::path& path, const EncoderSettings& settings) {
    if (!settings.container.empty()) {
        if (const AVOutputFormat* named = av_guess_format(settings.container.c_str(), nullptr, nullptr)) return named;
        // A container asked for by name is not replaced by a guess; an unknown name is an error.
        throw FFmpegError("no container " + settings.container, AVERROR_MUXER_NOT_FOUND);
    }
    std::string extension = lowerExtension(path);
    const char* name = nullptr;
    if (extension == "m4a") name = "ipod";
    else if (extension == "mp4") name = "mp4";
    else if (extension == "aac") name = "adts";
    else if (extension == "caf") name = "caf";
    else if (extension == "aif" || extension == "aiff") name = "aiff";
    else if (extension == "wav" || extension == "wave") name = "wav";
    if (name) return av_guess_format(name, nullptr, nullptr);
    if (const AVOutputFormat* guessed = av_guess_format(nullptr, path.c_str(), nullptr)) return guessed;
    return av_guess_format(settings.codec == Codec::aac ? "adts" : "wav", nullptr, nullptr);
}

}  // namespace

struct AudioFileWriter::Impl {
    std::filesystem::path path;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    // Owned by `format` and freed with it, so release does not free it separately.
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVAudioFifo* fifo = nullptr;
    int channels = 0;
    // Samples sent to the encoder so far, which is also the timestamp of the next frame because
    // the time base is one sample.
    int64_t nextPts = 0;
    bool createdFile = false;
    // Tells finish whether there is a header for a trailer to complete, and the constructor
    // whether a failed file should be deleted.
    bool headerWritten = false;
    bool finished = false;

    ~Impl() {
        // Finishing needs the codec and muxer, so it comes before release. A failed constructor
        // sets `finished` to skip it.
        if (!finished) {
            try {
                finish();
            } catch (const FFmpegError&) {
                // A writer dropped without finish has nobody to report to.
            }
        }
        release();
    }

    void release() {
        av_audio_fifo_free(fifo);
        fifo = nullptr;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            // avformat_free_context does not close the file, so that happens first. Pointers are
            // nulled, so the destructor can call this again after the constructor has.
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
        }
    }

    void open(const EncoderSettings& settings) {
        quietenLogging();
        if (settings.channels < 1 || settings.sampleRate < 1) throw FFmpegError("invalid format");
        channels = settings.channels;
        const AVOutputFormat* container = containerFor(path, settings);
        check(avformat_alloc_output_context2(&format, container, nullptr, path.c_str()));
        // Bit-exact mode keeps FFmpeg's version string out of the file; the same flag is set on
        // the codec below.
        if (!settings.namesEncoder) format->flags |= AVFMT_FLAG_BITEXACT;

        const AVCodec* encoder = nullptr;
        if (settings.codec == Codec::aac) {
            encoder = avcodec_find_encoder_by_name("aac");
        } else {
            // AIFF stores samples big-endian; the other containers get little-endian PCM.
            bool bigEndian = std::strcmp(format->oformat->name, "aiff") == 0;
            encoder = avcodec_find_encoder(bigEndian ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE);
        }
        if (!encoder) throw FFmpegError("no encoder", AVERROR_ENCODER_NOT_FOUND);
        stream = avformat_new_stream(format, nullptr);
        codec = avcodec_alloc_context3(encoder);
        if (!stream || !codec) throw FFmpegError(AVERROR(ENOMEM));
        // FFmpeg's AAC encoder takes planar float only, while PCM is written as interleaved
        // 16-bit.
        codec->sample_fmt = settings.codec == Codec::aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        codec->sample_rate = settings.sampleRate;
        av_channel_layout_default(&codec->ch_layout, settings.channels);
        codec->time_base = AVRational{1, settings.sampleRate};
        codec->thread_count = 1;
        if (!settings.namesEncoder) codec->flags |= AV_CODEC_FLAG_BITEXACT;
        if (settings.codec == Codec::aac) {
            if (settings.quality) {
                // The native encoder's quality scale runs from 0 to 2; the engine's from 0 to 127.
                codec->flags |= AV_CODEC_FLAG_QSCALE;
                // A quality of 96 gives 96 / 127 * 2 = 1.51, times 118 is about 178.
                codec->global_quality = static_cast<int>(std::lround(*settings.quality / 127.0 * 2.0 * FF_QP2LAMBDA));
            } else {
                // AAC carries at most 6144 bits per channel in a frame of 1024 samples; the
                // native encoder would quietly clamp a rate beyond that or below zero.
                double ceiling = 6144.0 * settings.channels * settings.sampleRate / 1024.0;
                // Stereo at 48000 Hz allows up to 576000 bits per second. Mono at 8000 Hz allows
                // 48000, so 128000 is refused there, and openEncoder then tries its quality
                // settings.
                if (settings.bitRate <= 0 || static_cast<double>(settings.bitRate) > ceiling)
                    throw FFmpegError("bit rate " + std::to_string(settings.bitRate) + " not supported");
                codec->bit_rate = settings.bitRate;
            }
        }
        // Containers such as MP4 keep the codec's configuration in their header. The flag must be
        // set before avcodec_open2, when the encoder prepares that data.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(codec, encoder, nullptr));
        check(avcodec_parameters_from_context(stream->codecpar, codec));
        // This is only a request: writing the header may change it, which is why drainPackets
        // rescales every timestamp.
        stream->time_base = codec->time_base;

        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!frame || !packet) throw FFmpegError(AVERROR(ENOMEM));
        // AAC needs frames of an exact size, so input is queued; PCM reports 0 and takes blocks of
        // any length.
        if (codec->frame_size > 0) {
            fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, codec->frame_size * 2);
            if (!fifo) throw FFmpegError(AVERROR(ENOMEM));
        }
        // The file is created only after the encoder has accepted the settings, so a refusal
        // before this point creates nothing.
        check(avio_open(&format->pb, fileURL(path).c_str(), AVIO_FLAG_WRITE));
        createdFile = true;
        // MP4 edit lists count in the movie's time scale, milliseconds by default, which would
        // round the trimmed length of the audio up to the next millisecond.
        AVDictionary* options = nullptr;
        // Muxers that do not know this option leave it in the dictionary, so it can be set for
        // every container.
        av_dict_set_int(&options, "movie_timescale", settings.sampleRate, 0);
        int written = avformat_write_header(format, &options);
        // Freed before the result is checked, so a throw does not leak it.
        av_dict_free(&options);
        check(written);
        headerWritten = true;
    }

    // Sends `frames` frames of planar float (converted to the encoder's format) to the encoder.
    void encode(const float* const* planes, int frames) {
        // Each frame gets a fresh buffer because the encoder may still hold a reference to the
        // previous one.
        av_frame_unref(frame);
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout));
        frame->nb_samples = frames;
        check(av_frame_get_buffer(frame, 0));
        if (codec->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            for (int c = 0; c < channels; ++c)
                std::memcpy(frame->extended_data[c], planes[c], sizeof(float) * static_cast<size_t>(frames));
        } else {
            auto* out = reinterpret_cast<int16_t*>(frame->data[0]);
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c) out[i * channels + c] = toInt16(planes[c][i]);
        }
        frame->pts = nextPts;
        // Advanced before draining, because drainPackets uses it as the end of the audio when it
        // shortens a packet.
        nextPts += frames;
        check(avcodec_send_frame(codec, frame));
        drainPackets();
    }

    static int16_t toInt16(float x) {
        // The negated comparison also catches NaN, which becomes 32767 like values of 1.0 and
        // above. Below that, 0.5 gives 16384 and anything under -1.0 gives -32767.
        if (!(x < 1.0f)) return 32767;
        return static_cast<int16_t>(std::lround(std::max(x, -1.0f) * 32767.0f));
    }

    // Moves every packet the encoder has ready into the file. After 1500 samples in all, a packet
    // at 1024 with a duration of 1024 is cut to 476.
    void drainPackets() {
        for (;;) {
            int result = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input, and EOF that it is drained after finish;
            // both end the loop normally.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            check(result);
            // The encoder may round its last packet up past the input; the container's length
            // (and so every player's) must end with the last sample written.
            if (packet->pts != AV_NOPTS_VALUE && packet->pts + packet->duration > nextPts)
                packet->duration = std::max<int64_t>(nextPts - packet->pts, 0);
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            result = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            check(result);
        }
    }

    void write(const float* const* planes, int64_t frames) {
        if (finished) throw FFmpegError("the file is closed");
        // FFmpeg takes int sample counts, so long input is split: 150000 frames go as 65536, 65536
        // and 18928.
        constexpr int64_t step = 1 << 16;
        std::vector<const float*> pointers(static_cast<size_t>(channels));
        for (int64_t done = 0; done < frames; done += step) {
            int n = static_cast<int>(std::min(step, frames - done));
            for (int c = 0; c < channels; ++c) pointers[static_cast<size_t>(c)] = planes[c] + done;
            if (!fifo) {
                encode(pointers.data(), n);
                continue;
            }
            // The queue copies from the planes; its interface is not const-correct.
            auto** data = reinterpret_cast<void**>(const_cast<float**>(pointers.data()));
            // Full frames are taken out at once. With a frame size of 1024, 1500 queued samples
            // yield one frame and leave 476 for the next write or for finish.
            if (av_audio_fifo_write(fifo, data, n) < n) throw FFmpegError(AVERROR(ENOMEM));
            while (av_audio_fifo_size(fifo) >= codec->frame_size) takeFromFifo(codec->frame_size);
        }
    }

    void takeFromFifo(int frames) {
        std::vector<std::vector<float>> block(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
        std::vector<float*> pointers(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) pointers[static_cast<size_t>(c)] = block[static_cast<size_t>(c)].data();
        // Asking for more than the queue holds yields a short read and throws, so callers check
        // the queue's size first.
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(pointers.data()), frames) < frames)
            throw FFmpegError("short read from the encoder queue");
        encode(pointers.data(), frames);
    }

    void finish() {
        if (finished) return;
        // Set before the work, so the destructor does not repeat a finish that threw.
        finished = true;
        if (!headerWritten) return;
        // write leaves less than one full frame here. The encoder accepts a short frame only as
        // the last one, so this must come before the flush.
        if (fifo && av_audio_fifo_size(fifo) > 0) takeFromFifo(av_audio_fifo_size(fifo));
        // A null frame starts draining, which releases the packets the encoder was holding back.
        check(avcodec_send_frame(codec, nullptr));
        drainPackets();
        check(av_write_trailer(format));
        // Errors of buffered writes collect in the I/O context, so they are read before closing
        // frees it.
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
        // Keeps the destructor from trying to finish a file that was never fully opened.
        impl_->finished = true;
        // A container that refused the stream leaves no half-made file behind.
        if (impl_->createdFile && !impl_->headerWritten) {
            // The file is closed before it is removed, since some platforms refuse to delete an
            // open file.
            impl_->release();
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        throw;
    }
}

AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::write(const float* const* channels, int64_t frames) { impl_->write(channels, frames); }

// Callers that need to know whether the end of the audio was written must call this, since the
// destructor swallows the same errors.
void AudioFileWriter::finish() { impl_->finish(); }

}  // namespace tovik::ffmpeg
