/*
 * Remuxes a recording in one pass: it sets up an output stream for each audio stream and one for
 * the picture, writes the header, then the picture's single packet, then the audio packets, and
 * last the trailer. FFmpeg's status codes go through check, which throws, and the smart pointers
 * then release the contexts and the packet.
 */
#include "app/library/ArtworkRemux.h"

#include "app/files/HandedOnFiles.h"

#include "speech/runtime/audio/FFmpegSupport.h"
#include "speech/runtime/platform/FileOps.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstring>
#include <memory>
#include <vector>

namespace tovik {

namespace {

using ffmpeg::check;
using ffmpeg::FFmpegError;

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

struct OutputCloser {
    void operator()(AVFormatContext* context) const {
        // avformat_free_context does not close the file, so that comes first. After a successful
        // run avio_closep has already set pb to null, and nothing is closed twice.
        if (context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

}  // namespace

void writeM4AWithArtwork(const std::filesystem::path& input, std::string_view jpeg, int pictureWidth,
                         int pictureHeight, const std::string& title, const std::filesystem::path& output) {
    ffmpeg::quietenLogging();
    // Declared before the input context and so destroyed after it: the descriptor stays open as
    // long as FFmpeg reads through the path made from it.
    const FileDescriptor held = openHandedOnFile(input);
    AVFormatContext* opened = nullptr;
    check(avformat_open_input(&opened, ffmpeg::fileURL(heldFilePath(held)).c_str(), nullptr, nullptr), "open");
    std::unique_ptr<AVFormatContext, InputCloser> in(opened);
    check(avformat_find_stream_info(in.get(), nullptr), "stream info");

    AVFormatContext* made = nullptr;
    check(avformat_alloc_output_context2(&made, nullptr, "ipod", nullptr), "muxer");
    std::unique_ptr<AVFormatContext, OutputCloser> out(made);

    // Audio streams only: an older cover is a (picture) video stream and stays behind.
    std::vector<int> mapping(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* source = in->streams[i];
        if (source->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        AVStream* copy = avformat_new_stream(out.get(), nullptr);
        if (!copy) throw FFmpegError(AVERROR(ENOMEM));
        check(avcodec_parameters_copy(copy->codecpar, source->codecpar), "stream");
        // Zero lets the muxer choose its own tag; one from the source container may not be valid
        // in this one.
        copy->codecpar->codec_tag = 0;
        copy->time_base = source->time_base;
        copy->disposition = source->disposition;
        av_dict_copy(&copy->metadata, source->metadata, 0);
        mapping[i] = copy->index;
    }
    if (out->nb_streams == 0) throw FFmpegError("no audio stream");

    AVStream* picture = avformat_new_stream(out.get(), nullptr);
    if (!picture) throw FFmpegError(AVERROR(ENOMEM));
    picture->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    picture->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    picture->codecpar->width = pictureWidth;
    picture->codecpar->height = pictureHeight;
    // Marks the stream as cover art rather than a video track.
    picture->disposition = AV_DISPOSITION_ATTACHED_PIC;
    picture->time_base = AVRational{1, 90000};
    check(av_dict_set(&out->metadata, "title", title.c_str(), 0), "title");

    check(avio_open(&out->pb, ffmpeg::fileURL(output).c_str(), AVIO_FLAG_WRITE), "create");
    check(avformat_write_header(out.get(), nullptr), "header");

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet) throw FFmpegError(AVERROR(ENOMEM));
    check(av_new_packet(packet.get(), static_cast<int>(jpeg.size())), "picture");
    std::memcpy(packet->data, jpeg.data(), jpeg.size());
    packet->stream_index = picture->index;
    packet->flags |= AV_PKT_FLAG_KEY;
    packet->pts = packet->dts = 0;
    // The muxer takes over the packet's data and leaves the packet blank, so the loop below can
    // read into the same one.
    check(av_interleaved_write_frame(out.get(), packet.get()), "picture");

    for (;;) {
        const int status = av_read_frame(in.get(), packet.get());
        if (status == AVERROR_EOF) break;
        check(status, "read");
        // Index -1 means the stream is not copied; the size check covers streams that appear only
        // after the mapping was made.
        const int target = packet->stream_index < static_cast<int>(mapping.size()) ? mapping[packet->stream_index] : -1;
        if (target < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        // The time bases set above were only requests. avformat_write_header may have changed
        // them, so the timestamps are converted to what the output stream holds now.
        av_packet_rescale_ts(packet.get(), in->streams[packet->stream_index]->time_base, out->streams[target]->time_base);
        packet->stream_index = target;
        // The byte position belongs to the input file and means nothing in the output.
        packet->pos = -1;
        check(av_interleaved_write_frame(out.get(), packet.get()), "write");
    }
    check(av_write_trailer(out.get()), "finish");
    // Closing flushes what is still buffered, so a full disk may show only here; the sync has to
    // come after it.
    check(avio_closep(&out->pb), "close");
    syncPath(output);
}

}  // namespace tovik
