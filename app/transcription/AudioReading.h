// A recording's audio as the transcriber needs it: every channel apart, or their mix, as floats
// at the recogniser's rate, read again from the file for each pass instead of held whole; the
// file's own duration; and whether a signal holds anything to recognise.
#pragma once

#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/audio/SampleSource.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tovik {

struct RecordingAudio {
    std::vector<std::vector<float>> channels;  // in the file's channel order
    double duration = 0;                       // source frames / source rate, in seconds
};

// Decodes the file in chunks and converts it to `rate`, every channel held whole. Every failure
// is a TranscriberError naming the file: "audio.unreadable", "audio.empty", "audio.readFailed",
// "audio.resampleFailed". A read failure within the last tenth of a second of the file ends the
// audio there instead.
RecordingAudio readAudio(const std::filesystem::path& file, double rate);

class RecordingSignal;

// A recording opened for transcription and measured in one decoding pass, with the failures of
// readAudio; its signals decode the file again on every pass, with the same samples as readAudio
// (and mixToMono) give. The file stays open, so that a rename or a replacement of its path while
// it is transcribed changes nothing. Once `stop` is requested, the measuring pass and every read
// of its signals throw TranscriptionStopped.
class RecordingFile {
public:
    // `onChunk`, when given, is called after each chunk of the measuring pass.
    RecordingFile(const std::filesystem::path& file, double rate, const std::function<void()>& onChunk = {},
                  std::stop_token stop = {});
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    int channels() const { return static_cast<int>(peaks_.size()); }
    // Source frames / source rate, in seconds.
    double duration() const { return duration_; }
    // Samples per channel at the rate.
    int64_t length() const { return length_; }

    std::unique_ptr<RecordingSignal> channel(int index) const;
    // The mean of all channels.
    std::unique_ptr<RecordingSignal> mono() const;

private:
    friend class RecordingSignal;
    std::filesystem::path path_;
    FileDescriptor file_;
    std::stop_token stop_;
    double rate_ = 0;
    double duration_ = 0;
    int64_t length_ = 0;
    std::vector<float> peaks_;  // per channel
    float monoPeak_ = 0;
};

// One channel of a recording, or its mix, as a source the recogniser and the labeller read.
class RecordingSignal final : public SampleSource {
public:
    RecordingSignal(const RecordingFile& file, int channel, float peak);  // channel -1: the mix
    ~RecordingSignal() override;

    int64_t length() const override { return length_; }
    void rewind() override;
    int64_t read(std::vector<float>& into, int64_t count) override;
    // Nothing rises above the silence level: there is nothing to recognise.
    bool silent() const;

private:
    struct Pass;
    const RecordingFile& file_;
    int channel_;
    float peak_;
    int64_t length_;
    std::unique_ptr<Pass> pass_;
};

// Mono samples converted from one rate to another with FFmpeg's resampler; the input itself
// when the rates are equal (or either is not a usable rate).
std::vector<float> resampleMono(std::vector<float> samples, double from, double to);

// The mean of the channels over the shortest one's length; one channel comes back unchanged.
std::vector<float> mixToMono(const std::vector<std::vector<float>>& channels);

// No sample rises above the silence level: there is nothing to recognise.
bool isSilent(std::span<const float> samples);

}  // namespace tovik
