// One loaded audio file of the player engine: FFmpeg decodes it on a worker thread, libavfilter's
// atempo changes its speed at the same pitch, and a PulseAudio playback stream plays it. The
// engine calls it from the main thread; the worker and the sound server's thread report back
// through `Report`, from their own threads.
#pragma once

#include "app/capture/PulseConnection.h"
#include "speech/runtime/audio/AudioFileReader.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovik {

class TempoFilter;

class PlaybackStream {
public:
    struct Report {
        std::function<void()> finished;                    // played to the end
        std::function<void(const std::string&)> failed;    // decoding failed after the start
    };

    // Opens the file for decoding; throws ffmpeg::FFmpegError when it cannot.
    PlaybackStream(const std::filesystem::path& file, Report report);
    ~PlaybackStream();
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    // Makes a corked stream on the server that the connection reaches and fills it from the
    // position, replacing a stream that the server ended. False when the server refuses.
    bool connect(const std::shared_ptr<PulseConnection>& connection);
    // Whether a stream exists that the server still plays.
    bool connected() const;

    void play();
    void pause();
    void seek(double seconds);
    void setRate(float rate);
    void setVolume(float volume);

    // Playing, and the server has neither ended the stream nor played it to its end.
    bool isPlaying() const;
    // The server played everything the decoder found, up to the end of the file's data (until
    // the next seek).
    bool playedToEnd() const;
    // Decoding failed after the start; the failure is reported (until the next play or seek).
    bool hasFailed() const;
    // The position of what is heard now, in seconds of the file.
    double currentTime() const;
    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    // For the benchmark: when, after the last play or seek, the first sample to be heard was on
    // the server (the uncorking of a filled stream acknowledged, or the first write after a seek),
    // with the latencies the stream reported then: the device's (what that sample still waits)
    // and the whole queue's (what the last sample written waits); absent until then.
    struct FirstWrite {
        std::chrono::steady_clock::time_point at;
        uint64_t deviceMicroseconds = 0;
        uint64_t queueMicroseconds = 0;
    };
    std::optional<FirstWrite> firstWrite() const;

private:
    static void stateChanged(pa_stream* stream, void* userdata);
    static void writable(pa_stream* stream, size_t bytes, void* userdata);
    static void drained(pa_stream* stream, int success, void* userdata);
    static void uncorked(pa_stream* stream, int success, void* userdata);
    void noteFirstSound();  // with the lock held
    void disconnect();   // joins the worker and drops the stream
    void run();          // the worker
    bool workPending() const;  // with the lock held
    double heardLocked() const;
    // Decodes and filters up to `frames` frames of output, interleaved; sets `ended` at the end.
    std::vector<float> produce(size_t frames, bool& ended);
    void restartDecoding(double seconds, float rate);

    std::filesystem::path file_;
    Report report_;
    ffmpeg::AudioFileReader reader_;
    int sampleRate_ = 0;
    int fileChannels_ = 0;
    int channels_ = 0;
    std::unique_ptr<TempoFilter> filter_;  // worker only
    bool readerEnded_ = false;             // worker only

    std::shared_ptr<PulseConnection> connection_;
    std::thread worker_;
    // The fields below are guarded by the connection's lock once a stream exists.
    pa_stream* stream_ = nullptr;
    pa_operation* drain_ = nullptr;
    pa_operation* uncork_ = nullptr;
    bool alive_ = false;
    bool quit_ = false;
    bool playing_ = false;
    bool allWritten_ = false;
    bool drainedToEnd_ = false;
    bool decodeFailed_ = false;
    std::optional<double> seekRequest_;
    float rate_ = 1.0f;
    float streamRate_ = 1.0f;       // the rate of what the stream holds
    float volume_ = 1.0f;
    double segmentStart_ = 0;       // file position of the first frame written since the last seek
    int64_t framesWritten_ = 0;     // since the last seek
    mutable double heard_ = 0;      // the last position worked out; kept when the stream ends
    bool measureFirstWrite_ = false;
    std::optional<FirstWrite> firstWrite_;
};

}  // namespace tovik
