/*
 * Turns audio from memory, a sample source or a file into words, text and timing, one run at a
 * time per model. Every transcribe overload ends in the one over an AudioStream, which takes the
 * pipeline, installs the call's phrases, drives the long-audio run and hands the pipeline on.
 * Callers that find it taken queue in waiting_, guarded by handOff_, and are served oldest first.
 * Empty sample input is refused before queueing, so it never costs a wait.
 */
#include "speech/recognition/Sayo.h"

#include "speech/recognition/AudioStream.h"
#include "speech/recognition/RecogniserPipeline.h"
#include "speech/recognition/SayoError.h"
#include "speech/recognition/SayoModel.h"
#include "speech/recognition/WordAssembly.h"
#include "speech/runtime/audio/Resample.h"
#include "speech/runtime/audio/SampleSource.h"

#include <chrono>
#include <cmath>

namespace tovik {
namespace {

// NaN needs its own test: comparisons with it are false, so std::max and std::min would pass it
// through. Otherwise 1.2 becomes 1 and -0.1 becomes 0.
double clampedFraction(double fraction) {
    if (std::isnan(fraction)) return 0;
    return std::min(std::max(fraction, 0.0), 1.0);
}

}  // namespace

// Members are initialised in declaration order: pipeline_ comes before settings_, so it must take
// its depth from the parameter, and sampleRate_ can read the finished pipeline. A depth below 1
// arrives as 0, which leaves the slot count to the pipeline.
Sayo::Sayo(const std::filesystem::path& directory, const RunSettings& settings)
    : pipeline_(std::make_unique<RecogniserPipeline>(directory, settings.usable().encodeDepth)),
      settings_(settings.usable()),
      sampleRate_(static_cast<double>(pipeline_->configuration().sampleRate)) {}

Sayo::~Sayo() = default;

std::unique_ptr<Sayo> Sayo::load(const std::optional<std::string>& directory, const std::optional<std::string>& cacheRoot,
                                 const DownloadProgressCallback& progress) {
    // Checked before the fetch, so an unsupported platform downloads nothing.
    if (!sayoModel().supports(runningPlatform)) throw SayoError::unsupportedPlatform();
    return std::make_unique<Sayo>(fetchModel(directory, cacheRoot, progress));
}

std::string Sayo::fetchModel(const std::optional<std::string>& directory, const std::optional<std::string>& cacheRoot,
                             const DownloadProgressCallback& progress) {
    return sayoModel().fetch(directory, cacheRoot, progress).rootPath();
}

bool Sayo::isAvailable(const std::optional<std::string>& directory, const std::optional<std::string>& cacheRoot) {
    return sayoModel().isCached(directory, cacheRoot);
}

// The caller holding the pipeline is not counted, and the number may be out of date once the lock
// is gone.
size_t Sayo::waitingCallers() const {
    std::lock_guard lock(handOff_);
    return waiting_.size();
}

// Takes a free pipeline at once, otherwise blocks until a release picks this caller. A resumed
// caller leaves transcribing_ alone, because the release kept it true on its behalf. Each
// successful return needs exactly one releasePipeline.
void Sayo::acquirePipeline() {
    std::unique_lock lock(handOff_);
    if (!transcribing_) {
        transcribing_ = true;
        return;
    }
    // Shared ownership keeps the flag alive for this thread after the release has popped it from
    // the queue.
    auto waiter = std::make_shared<Waiter>();
    waiting_.push_back(waiter);
    // Each caller tests its own flag, so a spurious wake-up or another caller's turn sends it back
    // to sleep.
    resumed_.wait(lock, [&] { return waiter->resumed; });
}

// If A holds the pipeline while B and C wait, A's release marks B and leaves transcribing_ true,
// so a newcomer D queues behind C instead of slipping in before B wakes.
void Sayo::releasePipeline() {
    {
        std::lock_guard lock(handOff_);
        if (waiting_.empty()) {
            transcribing_ = false;
            return;
        }
        // The pipeline passes straight to the oldest waiter; it stays held.
        waiting_.front()->resumed = true;
        waiting_.pop_front();
    }
    // All waiters share one condition variable: waking just one could pick C, which would sleep
    // again while B is never woken.
    resumed_.notify_all();
}

std::unique_ptr<LiveTranscriber> Sayo::live(LiveConfiguration configuration) {
    return std::make_unique<LiveTranscriber>(
        [this](std::vector<float> samples, const Vocabulary& vocabulary) {
            // Each live pass queues for the pipeline like any other call.
            return transcribe(std::move(samples), vocabulary).words;
        },
        sampleRate_, std::move(configuration));
}

SayoResult Sayo::transcribe(std::span<const float> samples, const Progress& progress) {
    return transcribe(samples, Vocabulary{}, progress);
}

SayoResult Sayo::transcribe(std::span<const float> samples, double rate, const Progress& progress) {
    return transcribe(samples, rate, Vocabulary{}, progress);
}

SayoResult Sayo::transcribe(const std::filesystem::path& path, const Progress& progress) {
    return transcribe(path, Vocabulary{}, progress);
}

SayoResult Sayo::transcribe(std::span<const float> samples, const Vocabulary& vocabulary, const Progress& progress) {
    if (samples.empty()) throw SayoError::invalidAudio("no samples");
    ArrayAudioStream stream(samples);
    return transcribe(stream, static_cast<int64_t>(samples.size()), vocabulary, progress);
}

SayoResult Sayo::transcribe(std::span<const float> samples, double rate, const Vocabulary& vocabulary,
                            const Progress& progress) {
    // Samples at the exact model rate are used where they lie; any other rate, NaN included, must
    // get past checkInputRate before it reaches the resampler.
    if (rate == sampleRate_) return transcribe(samples, vocabulary, progress);
    checkInputRate(rate, "the samples");
    return transcribe(Resample::linear(samples, rate, sampleRate_), vocabulary, progress);
}

SayoResult Sayo::transcribe(SampleSource& source, const Vocabulary& vocabulary, const Progress& progress) {
    // Reads exactly what the run asks for, as the in-memory stream does: the second pass looks at
    // how far the buffer reaches, so reading ahead could change its words.
    class SourceStream final : public AudioStream {
    public:
        // Rewinding makes a source that was partly read before start from its beginning.
        explicit SourceStream(SampleSource& source) : source_(source) { source_.rewind(); }
        std::optional<int64_t> totalSamples() const override { return source_.length(); }
        int64_t read(std::vector<float>& into, int64_t maxSamples) override { return source_.read(into, maxSamples); }

    private:
        SampleSource& source_;
    };
    if (source.length() < 1) throw SayoError::invalidAudio("no samples");
    SourceStream stream(source);
    return transcribe(stream, source.length(), vocabulary, progress);
}

SayoResult Sayo::transcribe(const std::filesystem::path& path, const Vocabulary& vocabulary, const Progress& progress) {
    // Opened before the pipeline is acquired, so a bad path neither waits nor holds up others.
    FileAudioStream stream(path, sampleRate_, 10.0);
    return transcribe(stream, stream.totalSamples(), vocabulary, progress);
}

SayoResult Sayo::transcribe(AudioStream& stream, std::optional<int64_t> total, const Vocabulary& vocabulary,
                            const Progress& progress) {
    acquirePipeline();
    // One call's phrases never reach another: the booster goes with the pipeline's release.
    struct Release {
        Sayo& sayo;
        // Runs on every exit after the acquire, exceptions included. The booster must be cleared
        // while the pipeline is still held; after the release, the clear could wipe the next
        // caller's phrases.
        ~Release() {
            sayo.pipeline_->clearBooster();
            sayo.releasePipeline();
        }
    } release{*this};
    pipeline_->installBooster(vocabulary);

    // Started after the wait, so processingTime leaves out the time spent queueing.
    const auto started = std::chrono::steady_clock::now();
    const RunSource source{[&](std::vector<float>& buffer, int64_t count) { return stream.read(buffer, count); },
                           total};
    const RunOutput output = runLongAudio(*pipeline_, pipeline_->geometry(), pipeline_->vocabulary(), settings_, source,
                                          [&](SayoProgress p) {
                                              if (progress) progress(SayoProgress{clampedFraction(p.fractionCompleted)});
                                          });
    // Sent once the run has returned, so a successful run reports completion whatever fraction it
    // gave last.
    if (progress) progress(SayoProgress{1.0});
    // A stream that does not know its length is measured by what the run read, so that its
    // words are not all clamped to the start.
    const double duration = static_cast<double>(total.value_or(output.samplesRead)) / sampleRate_;
    SayoResult result;
    result.words = clampWords(output.words, duration);
    // Audio with a length but no recognised words gives an empty result; only no words together
    // with no duration is an error. This catches a file stream that turns out empty, since the
    // other inputs were checked earlier.
    if (result.words.empty() && !(duration > 0)) throw SayoError::invalidAudio("no samples");
    result.text = output.text;
    result.duration = duration;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace tovik
