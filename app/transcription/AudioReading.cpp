#include "app/transcription/AudioReading.h"

#include "app/files/HandedOnFiles.h"
#include "app/strings/StringTable.h"
#include "app/threads/WorkerThread.h"
#include "app/transcription/TranscriptionStopped.h"
#include "app/transcripts/TranscriberError.h"
#include "speech/runtime/audio/AudioFileReader.h"
#include "speech/runtime/audio/SampleConverter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

namespace tovik {

namespace {

namespace fs = std::filesystem;

constexpr int64_t chunkFrames = 32768;
constexpr int64_t spareSamples = 4096;
// A header may claim any length: at most this much is reserved per channel, the arrays grow beyond.
constexpr double mostReservedSamples = 1 << 23;
constexpr float silenceLevel = 0.0001f;

TranscriberError audioError(std::string_view key, std::string_view value, const TextArguments& arguments) {
    return TranscriberError(localizedText(key, value, arguments));
}

TranscriberError emptyError(const std::string& name) {
    return audioError("audio.empty", "%@ bevat geen bruikbare audio.", {name});
}

TranscriberError unreadableError(const std::string& name) {
    return audioError("audio.unreadable", "Kan %@ niet lezen als audio.", {name});
}

TranscriberError readError(const std::string& name, const std::exception& error) {
    return audioError("audio.readFailed", "Lezen van %1$@ mislukt: %2$@", {name, std::string(error.what())});
}

TranscriberError resampleError(const std::string& name) {
    return audioError("audio.resampleFailed", "Omzetten van %@ naar 16 kHz mislukt.", {name});
}

// One pass of the decoder over a file: chunks of the file converted to the rate, every channel
// apart. Every pass over one file gives the same samples, chunk for chunk.
class DecodePass {
public:
    // `path` is what the decoder opens, `name` the file's name in messages.
    DecodePass(const fs::path& path, const std::string& name, double rate) : name_(name) {
        try {
            reader_ = std::make_unique<ffmpeg::AudioFileReader>(path);
        } catch (const ffmpeg::FFmpegError&) {
            std::error_code error;
            // A file of no bytes is an empty recording, not a file of another kind.
            if (fs::is_regular_file(path, error) && fs::file_size(path, error) == 0 && !error) throw emptyError(name_);
            throw unreadableError(name_);
        }
        bool hasAudio = false;
        try {
            hasAudio = reader_->hasAudio();
        } catch (const ffmpeg::FFmpegError& error) {
            throw readError(name_, error);
        }
        channels_ = reader_->channelCount();
        sourceRate_ = reader_->sampleRate();
        if (!hasAudio || channels_ < 1 || sourceRate_ < 1) throw emptyError(name_);
        if (!(rate >= 1) || !std::isfinite(rate) || rate > 1e6) throw emptyError(name_);
        try {
            converter_ = std::make_unique<ffmpeg::SampleConverter>(sourceRate_, channels_,
                                                                   static_cast<int>(std::lround(rate)), channels_);
        } catch (const ffmpeg::FFmpegError&) {
            throw emptyError(name_);
        }
        claimed_ = static_cast<double>(std::max<int64_t>(reader_->claimedFrames(), 0));
    }

    int channels() const { return channels_; }
    int sourceRate() const { return sourceRate_; }
    double claimedFrames() const { return claimed_; }
    int64_t frames() const { return frames_; }

    // The next chunk, converted, in `out` (one array per channel, emptied first); the
    // converter's tail comes as the last chunk. False once everything was handed out.
    bool next(ffmpeg::Channels& out) {
        for (auto& channel : out) channel.clear();
        if (flushed_) return false;
        int64_t read = 0;
        try {
            read = reader_->read(input_, chunkFrames);
        } catch (const ffmpeg::FFmpegError& error) {
            // A failure in the file's last tenth of a second: the audio ends there.
            const double left = claimed_ - static_cast<double>(reader_->position());
            if (!(claimed_ > 0 && left < sourceRate_ / 10.0)) throw readError(name_, error);
        }
        try {
            if (read > 0) {
                frames_ += read;
                converter_->convert(input_, 0, static_cast<size_t>(read), out);
            } else {
                converter_->flush(out);
                flushed_ = true;
            }
        } catch (const ffmpeg::FFmpegError&) {
            throw resampleError(name_);
        }
        for (auto& channel : input_) channel.clear();
        out.resize(static_cast<size_t>(channels_));
        return true;
    }

private:
    std::string name_;
    std::unique_ptr<ffmpeg::AudioFileReader> reader_;
    std::unique_ptr<ffmpeg::SampleConverter> converter_;
    int channels_ = 0;
    int sourceRate_ = 0;
    double claimed_ = 0;
    int64_t frames_ = 0;
    bool flushed_ = false;
    ffmpeg::Channels input_;
};

// The mean of a chunk's channels, appended to `into`: the arithmetic of mixToMono.
void appendMix(const ffmpeg::Channels& channels, std::vector<float>& into) {
    if (channels.size() == 1) {
        into.insert(into.end(), channels[0].begin(), channels[0].end());
        return;
    }
    size_t length = channels[0].size();
    for (const auto& channel : channels) length = std::min(length, channel.size());
    const float scale = 1.0f / static_cast<float>(channels.size());
    for (size_t i = 0; i < length; ++i) {
        float sum = 0;
        for (const auto& channel : channels) sum += channel[i];
        into.push_back(sum * scale);
    }
}

float peakOf(std::span<const float> samples) {
    float peak = 0;
    for (const float sample : samples) peak = std::max(peak, std::abs(sample));
    return peak;
}

// What the decoder opens for a file held open: the same file whatever happens to its path.
fs::path heldPath(const FileDescriptor& file) { return fs::path("/proc/self/fd") / std::to_string(file.get()); }

// A recording's file, never through a link: what is transcribed lands in the recording's folder.
// Other bytes under an audio name are a file the decoder cannot read.
FileDescriptor openRecording(const fs::path& file) {
    try {
        return openHandedOnFile(file);
    } catch (const HandedOnFileError& refused) {
        if (refused.kind() == HandedOnFileError::Kind::notAudio) throw unreadableError(file.filename().string());
        throw TranscriberError(refused.message());
    } catch (const std::system_error&) {
        throw unreadableError(file.filename().string());
    }
}

}  // namespace

RecordingAudio readAudio(const fs::path& file, double rate) {
    const FileDescriptor held = openRecording(file);
    DecodePass pass(heldPath(held), file.filename().string(), rate);
    RecordingAudio result;
    result.channels.resize(static_cast<size_t>(pass.channels()));
    const double expected = std::floor(rate * pass.claimedFrames() / pass.sourceRate()) + spareSamples;
    for (auto& channel : result.channels)
        channel.reserve(static_cast<size_t>(std::clamp(expected, 0.0, mostReservedSamples)));
    ffmpeg::Channels chunk;
    while (pass.next(chunk)) {
        for (size_t c = 0; c < chunk.size(); ++c)
            result.channels[c].insert(result.channels[c].end(), chunk[c].begin(), chunk[c].end());
    }
    if (pass.frames() < 1) throw emptyError(file.filename().string());
    result.duration = static_cast<double>(pass.frames()) / pass.sourceRate();
    return result;
}

RecordingFile::RecordingFile(const fs::path& file, double rate, const std::function<void()>& onChunk,
                             std::stop_token stop)
    : path_(file), file_(openRecording(file)), stop_(std::move(stop)), rate_(rate) {
    const std::string name = file.filename().string();
    struct stat status {};
    if (::fstat(file_.get(), &status) == 0 && status.st_size == 0) throw emptyError(name);
    DecodePass pass(heldPath(file_), name, rate);
    peaks_.assign(static_cast<size_t>(pass.channels()), 0.0f);
    ffmpeg::Channels chunk;
    std::vector<float> mix;
    while (pass.next(chunk)) {
        if (stop_.stop_requested()) throw TranscriptionStopped();
        for (size_t c = 0; c < chunk.size(); ++c) peaks_[c] = std::max(peaks_[c], peakOf(chunk[c]));
        mix.clear();
        appendMix(chunk, mix);
        monoPeak_ = std::max(monoPeak_, peakOf(mix));
        length_ += static_cast<int64_t>(mix.size());
        if (onChunk) onChunk();
    }
    if (pass.frames() < 1) throw emptyError(name);
    duration_ = static_cast<double>(pass.frames()) / pass.sourceRate();
}

RecordingFile::~RecordingFile() = default;

std::unique_ptr<RecordingSignal> RecordingFile::channel(int index) const {
    return std::make_unique<RecordingSignal>(*this, index, peaks_.at(static_cast<size_t>(index)));
}

std::unique_ptr<RecordingSignal> RecordingFile::mono() const {
    return std::make_unique<RecordingSignal>(*this, -1, monoPeak_);
}

// One pass of a signal, decoded ahead on a thread of its own, a few chunks at most, so that
// decoding overlaps the recognition or labelling that reads the samples.
struct RecordingSignal::Pass {
    static constexpr size_t aheadChunks = 8;

    // The decoder is opened here, so that a file that cannot be opened fails the caller at once.
    Pass(const fs::path& path, const std::string& name, double rate, int channel) {
        decoder.post([this, decode = std::make_shared<DecodePass>(path, name, rate), channel](std::stop_token) {
            produce(*decode, channel);
        });
    }

    ~Pass() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        changed.notify_all();
        decoder.stop();
    }

    // The next chunk of the signal; empty once it has ended. The decoder's error is thrown here.
    std::vector<float> next() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !ready.empty() || ended; });
        if (ready.empty()) {
            if (error) std::rethrow_exception(error);
            return {};
        }
        std::vector<float> chunk = std::move(ready.front());
        ready.pop_front();
        lock.unlock();
        changed.notify_all();
        return chunk;
    }

    void produce(DecodePass& decode, int channel) {
        ffmpeg::Channels chunk;
        try {
            while (decode.next(chunk)) {
                std::vector<float> samples;
                if (channel < 0) appendMix(chunk, samples);
                else samples.swap(chunk[static_cast<size_t>(channel)]);
                if (samples.empty()) continue;
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return ready.size() < aheadChunks || stopped; });
                if (stopped) return;
                ready.push_back(std::move(samples));
                lock.unlock();
                changed.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<float>> ready;
    bool ended = false;
    bool stopped = false;
    std::exception_ptr error;
    std::vector<float> pending;  // taken from `ready`, handed out from `offset` on
    size_t offset = 0;
    int64_t delivered = 0;
    WorkerThread decoder{"audio-decode"};  // last: it starts once everything it uses exists
};

RecordingSignal::RecordingSignal(const RecordingFile& file, int channel, float peak)
    : file_(file), channel_(channel), peak_(peak), length_(file.length()) {}

RecordingSignal::~RecordingSignal() = default;

void RecordingSignal::rewind() {
    pass_.reset();
    pass_ = std::make_unique<Pass>(heldPath(file_.file_), file_.path_.filename().string(), file_.rate_, channel_);
}

int64_t RecordingSignal::read(std::vector<float>& into, int64_t count) {
    if (file_.stop_.stop_requested()) throw TranscriptionStopped();
    if (!pass_) rewind();
    Pass& pass = *pass_;
    // Never beyond the measured length, should the file have grown since.
    count = std::clamp<int64_t>(count, 0, length_ - pass.delivered);
    int64_t taken = 0;
    while (taken < count) {
        if (pass.offset == pass.pending.size()) {
            pass.pending = pass.next();
            pass.offset = 0;
            if (pass.pending.empty()) break;
        }
        const auto n = static_cast<size_t>(std::min<int64_t>(count - taken, static_cast<int64_t>(pass.pending.size() - pass.offset)));
        const auto begin = pass.pending.begin() + static_cast<long>(pass.offset);
        into.insert(into.end(), begin, begin + static_cast<long>(n));
        pass.offset += n;
        taken += static_cast<int64_t>(n);
    }
    pass.delivered += taken;
    return taken;
}

bool RecordingSignal::silent() const { return length_ == 0 || !(peak_ > silenceLevel); }

std::vector<float> resampleMono(std::vector<float> samples, double from, double to) {
    const auto usable = [](double rate) { return rate >= 1 && rate <= 1e6; };
    if (from == to || !usable(from) || !usable(to) || samples.empty()) return samples;
    ffmpeg::SampleConverter converter(static_cast<int>(std::lround(from)), 1, static_cast<int>(std::lround(to)), 1);
    ffmpeg::Channels input(1);
    input[0] = std::move(samples);
    ffmpeg::Channels output(1);
    output[0].reserve(static_cast<size_t>(static_cast<double>(input[0].size()) * to / from) + spareSamples);
    converter.convert(input, 0, input[0].size(), output);
    converter.flush(output);
    return std::move(output[0]);
}

std::vector<float> mixToMono(const std::vector<std::vector<float>>& channels) {
    if (channels.empty()) return {};
    std::vector<float> mono;
    appendMix(channels, mono);
    return mono;
}

bool isSilent(std::span<const float> samples) { return !(peakOf(samples) > silenceLevel); }

}  // namespace tovik
