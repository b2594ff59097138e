#include "app/library/RecordingDurations.h"

#include "app/files/FileCoordination.h"
#include "app/library/ContainerHeaders.h"
#include "app/transcripts/Transcript.h"
#include "speech/runtime/audio/AudioFileReader.h"
#include "speech/runtime/platform/FileOps.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cctype>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace tovik {

namespace {

// The containers whose header states the exact length of their one audio stream, the same
// length a decode finds (MP4 edit lists included), by the extensions a recording's audio has:
// reading the header spares opening a decoder, and naming the container spares probing for it.
const AVInputFormat* exactLengthFormat(const fs::path& audio) {
    std::string extension = audio.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    const char* name = nullptr;
    if (extension == ".m4a" || extension == ".mp4" || extension == ".m4b" || extension == ".mov") name = "mov";
    else if (extension == ".wav") name = "wav";
    else if (extension == ".aif" || extension == ".aiff" || extension == ".aifc") name = "aiff";
    else if (extension == ".caf") name = "caf";
    return name ? av_find_input_format(name) : nullptr;
}

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};

// The length the container's header states, in seconds; absent when it states none we trust,
// and for files with more than one audio stream (which one counts is the decoder's choice).
// `header`, when given, is what headerLength told of the file already.
std::optional<double> statedLength(const fs::path& audio, const std::optional<HeaderLength>* header) {
    if (const auto stated = header ? *header : headerLength(audio))
        return static_cast<double>(stated->frames) / stated->sampleRate;
    const AVInputFormat* container = exactLengthFormat(audio);
    if (!container) return std::nullopt;
    try {
        requireRegularFile(audio);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    ffmpeg::quietenLogging();
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, ffmpeg::fileURL(audio).c_str(), container, nullptr) < 0) return std::nullopt;
    const std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    const AVStream* found = nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (found) return std::nullopt;
        found = stream;
    }
    if (!found || !avcodec_find_decoder(found->codecpar->codec_id)) return std::nullopt;
    const int rate = found->codecpar->sample_rate;
    if (rate <= 0 || found->duration <= 0 || found->time_base.num <= 0 || found->time_base.den <= 0)
        return std::nullopt;
    const int64_t frames = av_rescale_q(found->duration, found->time_base, AVRational{1, rate});
    if (frames <= 0) return std::nullopt;
    return static_cast<double>(frames) / rate;
}

// A length without a header to state it is decoded, but never through more than this of a file
// without audio: a zero-filled file of gigabytes that a download or a sync preallocated would
// hold the scan, and the list with it, for many seconds.
constexpr int64_t bytesWithoutAudio = int64_t{32} << 20;

std::optional<double> measuredLength(const fs::path& audio, const std::optional<HeaderLength>* header) {
    if (auto stated = statedLength(audio, header)) return stated;
    try {
        ffmpeg::AudioFileReader reader(audio, bytesWithoutAudio);
        const int rate = reader.sampleRate();
        if (rate <= 0 || !reader.hasAudio()) return std::nullopt;
        // MP4 files index every packet and trim the encoder's padding with their edit list, so their
        // stated length is exact; other files without one are decoded through.
        int64_t frames = reader.claimedFrames();
        if (frames <= 0) frames = ffmpeg::AudioFileReader::countFrames(audio, bytesWithoutAudio);
        if (frames <= 0) return std::nullopt;
        return static_cast<double>(frames) / rate;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

bool isDownloadedOrLocal(const fs::path& file, const DownloadStatusProvider& provider) {
    const auto state = provider.state(file);
    if (!state) return false;
    if (!state->ubiquitous) return true;
    return state->status == DownloadingStatus::current;
}

std::optional<double> audioFileDuration(const fs::path& audio, const DownloadStatusProvider& provider) {
    if (!isDownloadedOrLocal(audio, provider)) return std::nullopt;
    return measuredLength(audio, nullptr);
}

double recordingDuration(const std::optional<fs::path>& audio, const std::optional<RecordingMeta>& meta,
                         const std::optional<fs::path>& transcript, const DownloadStatusProvider& provider) {
    return recordingDuration(audio, meta, transcript, nullptr, provider);
}

double recordingDuration(const std::optional<fs::path>& audio, const std::optional<RecordingMeta>& meta,
                         const std::optional<fs::path>& transcript, const std::optional<HeaderLength>* header,
                         const DownloadStatusProvider& provider) {
    if (audio && isDownloadedOrLocal(*audio, provider))
        if (auto length = measuredLength(*audio, header)) return *length;
    if (meta && meta->duration && *meta->duration > 0) return *meta->duration;
    if (transcript) {
        if (auto text = readTextCoordinated(*transcript)) {
            // A length of 0 or below tells nothing.
            if (auto stored = storedTranscriptDuration(*text); stored && *stored > 0) return *stored;
        }
    }
    return 0;
}

}  // namespace tovik
