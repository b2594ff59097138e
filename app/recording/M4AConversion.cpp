#include "app/recording/M4AConversion.h"
#include "app/recording/RecordingNames.h"

#include "app/recording/CaptureFile.h"
#include "app/recording/FileWriter.h"
#include "app/recording/RecorderError.h"
#include "speech/runtime/AudioFileReader.h"
#include "speech/runtime/SampleConverter.h"
#include "speech/runtime/FileOps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace fs = std::filesystem;

namespace tovik {
namespace {

constexpr int outputRate = 48'000;
constexpr int outputChannels = 2;
// One 65,536-byte transfer buffer: the conversion runs in constant memory however long the file.
constexpr int64_t transferFrames = 8'192;
// Capture samples are floats that may pass full scale; far beyond it (one flipped exponent bit
// is enough) the AAC encoder spins for minutes or refuses the whole file. Louder than this is
// clipping anyway.
constexpr float loudestSample = 8.0f;
// The longest file name that Linux file systems take, in bytes.
constexpr size_t longestName = 255;
constexpr const char* temporarySuffix = ".converting.m4a";

// A sample the encoder can take: not-a-number and infinities become silence, the rest is clamped.
float encodable(float sample) {
    if (!std::isfinite(sample)) return 0.0f;
    return std::clamp(sample, -loudestSample, loudestSample);
}

struct EncodeFailure {
    int status;
};

int check(int status) {
    if (status < 0) throw EncodeFailure{status};
    return status;
}

// An AAC-LC encoder feeding the MPEG-4 audio muxer. Frames arrive interleaved in any amounts;
// the encoder takes them in its own frame size.
class AacFileWriter {
public:
    explicit AacFileWriter(const fs::path& path) {
        // The encoder's statistics at every close are not for the user's console; a level that
        // another part of the process chose is left alone.
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
        });
        check(avformat_alloc_output_context2(&format_, nullptr, "ipod", path.c_str()));
        if (!format_) throw EncodeFailure{AVERROR(ENOMEM)};
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) throw EncodeFailure{AVERROR_ENCODER_NOT_FOUND};
        codec_ = avcodec_alloc_context3(codec);
        if (!codec_) throw EncodeFailure{AVERROR(ENOMEM)};
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = outputRate;
        codec_->time_base = AVRational{1, outputRate};
        codec_->profile = FF_PROFILE_AAC_LOW;
        check(av_channel_layout_copy(&codec_->ch_layout, &stereo_));
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(codec_, codec, nullptr));

        stream_ = avformat_new_stream(format_, nullptr);
        if (!stream_) throw EncodeFailure{AVERROR(ENOMEM)};
        stream_->time_base = codec_->time_base;
        check(avcodec_parameters_from_context(stream_->codecpar, codec_));

        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_) throw EncodeFailure{AVERROR(ENOMEM)};
        frame_->format = codec_->sample_fmt;
        frame_->sample_rate = outputRate;
        frame_->nb_samples = codec_->frame_size;
        check(av_channel_layout_copy(&frame_->ch_layout, &stereo_));
        check(av_frame_get_buffer(frame_, 0));
        frame_->nb_samples = 0;

        check(avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE));
        // The edit list that hides the encoder's priming counts in the movie's time scale; at the
        // default of milliseconds a recording's length would be cut to a whole millisecond.
        AVDictionary* options = nullptr;
        av_dict_set_int(&options, "movie_timescale", outputRate, 0);
        const int status = avformat_write_header(format_, &options);
        av_dict_free(&options);
        check(status);
    }

    ~AacFileWriter() {
        if (format_ && format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
        avcodec_free_context(&codec_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
    }

    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    void write(const float* interleaved, int64_t frames) {
        while (frames > 0) {
            check(av_frame_make_writable(frame_));
            const int at = frame_->nb_samples;
            const int n = static_cast<int>(std::min<int64_t>(codec_->frame_size - at, frames));
            auto* left = reinterpret_cast<float*>(frame_->data[0]) + at;
            auto* right = reinterpret_cast<float*>(frame_->data[1]) + at;
            for (int i = 0; i < n; ++i) {
                left[i] = encodable(interleaved[2 * i]);
                right[i] = encodable(interleaved[2 * i + 1]);
            }
            frame_->nb_samples += n;
            interleaved += 2 * n;
            frames -= n;
            if (frame_->nb_samples == codec_->frame_size) sendFrame();
        }
    }

    // Encodes what is left, writes the file's index and closes it; a failure to store any of it is reported.
    void finish() {
        if (frame_->nb_samples > 0) sendFrame();
        check(avcodec_send_frame(codec_, nullptr));
        drainPackets();
        check(av_write_trailer(format_));
        check(avio_closep(&format_->pb));
    }

private:
    void sendFrame() {
        frame_->pts = nextPts_;
        nextPts_ += frame_->nb_samples;
        check(avcodec_send_frame(codec_, frame_));
        frame_->nb_samples = 0;
        drainPackets();
    }

    void drainPackets() {
        for (;;) {
            const int status = avcodec_receive_packet(codec_, packet_);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            check(status);
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            check(av_write_frame(format_, packet_));
        }
    }

    const AVChannelLayout stereo_ = AV_CHANNEL_LAYOUT_STEREO;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int64_t nextPts_ = 0;
};

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The length of the longest prefix of `text` of at most `bytes` bytes that ends between two
// UTF-8 characters.
// "<base>.converting.m4a" beside the capture. A base too long for that name is shortened and
// told apart from other shortened bases by a hash of the whole name.
fs::path temporaryPathFor(const fs::path& cafPath) {
    const std::string stem = cafPath.stem().string();
    std::string name = stem + temporarySuffix;
    if (name.size() > longestName) {
        char hash[20];
        std::snprintf(hash, sizeof hash, "-%016zx", std::hash<std::string>{}(stem));
        const size_t room = longestName - std::string_view(temporarySuffix).size() - std::string_view(hash).size();
        name = stem.substr(0, characterBoundary(stem, room)) + hash + temporarySuffix;
    }
    return cafPath.parent_path() / name;
}

// Whether two paths name the same file: the same text, or one file reached two ways.
bool sameFile(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

void encodeM4A(const fs::path& cafPath, const fs::path& outPath) {
    try {
        CaptureFileReader reader(cafPath);
        if (reader.format().channels != outputChannels || reader.format().sampleRate != outputRate) {
            throw EncodeFailure{AVERROR_INVALIDDATA};
        }
        // A recording stopped before its first block has nothing to encode: an .m4a without an
        // audio stream would replace it.
        if (reader.format().frames == 0) throw RecorderError(emptyCaptureMessage(cafPath));
        AacFileWriter writer(outPath);
        std::vector<float> buffer(static_cast<size_t>(transferFrames) * outputChannels);
        int64_t encoded = 0;
        // Only a read of 0 frames ends the loop, so a short last read is encoded too.
        while (const int64_t frames = reader.read(buffer.data(), transferFrames)) {
            writer.write(buffer.data(), frames);
            encoded += frames;
        }
        // The file shrank under us to nothing: there is still no audio to keep.
        if (encoded == 0) throw RecorderError(emptyCaptureMessage(cafPath));
        writer.finish();
    } catch (const CaptureFileReader::Failure& failure) {
        throw RecorderError(convertFailedMessage(failure.status, cafPath));
    } catch (const EncodeFailure& failure) {
        throw RecorderError(convertFailedMessage(failure.status, cafPath));
    }
}

void encodeAudioFileM4A(const fs::path& source, const fs::path& outPath) {
    try {
        ffmpeg::AudioFileReader reader(source);
        if (!reader.hasAudio()) throw EncodeFailure{AVERROR_INVALIDDATA};
        ffmpeg::SampleConverter converter(reader.sampleRate(), reader.channelCount(), outputRate, outputChannels);
        AacFileWriter writer(outPath);
        std::vector<float> interleaved;
        const auto writePlanes = [&](ffmpeg::Channels& planes) {
            const size_t frames = planes.empty() ? 0 : planes[0].size();
            interleaved.resize(frames * outputChannels);
            for (size_t i = 0; i < frames; ++i) {
                interleaved[2 * i] = planes[0][i];
                interleaved[2 * i + 1] = planes[1][i];
            }
            writer.write(interleaved.data(), static_cast<int64_t>(frames));
            for (auto& plane : planes) plane.clear();
        };
        ffmpeg::Channels input, output;
        while (reader.read(input, transferFrames) > 0) {
            converter.convert(input, 0, input[0].size(), output);
            for (auto& plane : input) plane.clear();
            writePlanes(output);
        }
        converter.flush(output);
        writePlanes(output);
        writer.finish();
    } catch (const ffmpeg::FFmpegError&) {
        throw RecorderError(convertFailedMessage(AVERROR_INVALIDDATA, source));
    } catch (const EncodeFailure& failure) {
        throw RecorderError(convertFailedMessage(failure.status, source));
    }
}

fs::path convertToM4A(const fs::path& cafPath) {
    const fs::path m4a = fs::path(cafPath).replace_extension(".m4a");
    // The result would take the capture's own place, and removing "the capture" would then
    // remove the result.
    if (sameFile(cafPath, m4a)) throw RecorderError(convertOntoItselfMessage(cafPath));
    std::error_code ignored;
    if (fs::symlink_status(cafPath, ignored).type() == fs::file_type::not_found) {
        throw RecorderError(convertMissingMessage(AVERROR(ENOENT), cafPath));
    }
    const fs::path temporary = temporaryPathFor(cafPath);
    removeQuietly(temporary);
    try {
        encodeM4A(cafPath, temporary);
        // The new file must be on disk before it takes the old one's place and the capture goes.
        syncPath(temporary);
        moveItem(temporary, m4a, MoveMode::replace);
    } catch (const std::system_error& error) {
        removeQuietly(temporary);
        throw RecorderError(convertFailedMessage(AVERROR(error.code().value()), cafPath));
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
    // Until the folder's new entry is on disk a power loss could bring back the folder without
    // the .m4a: the capture goes only once it is.
    try {
        syncPath(m4a.parent_path().empty() ? fs::path(".") : m4a.parent_path());
    } catch (const std::system_error& error) {
        throw RecorderError(convertFailedMessage(AVERROR(error.code().value()), cafPath));
    }
    removeQuietly(cafPath);
    return m4a;
}

}  // namespace tovik
