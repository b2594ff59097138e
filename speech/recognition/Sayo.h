// The speech recogniser as the rest of the system sees it: one loaded model folder with its one
// pipeline, handed from caller to caller in arrival order.
#pragma once

#include "speech/models/HubStore.h"
#include "speech/recognition/LiveTranscriber.h"
#include "speech/recognition/RunSettings.h"
#include "speech/recognition/SayoResult.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovik {

class AudioStream;
class SampleSource;
class RecogniserPipeline;

class Sayo {
public:
    using Progress = std::function<void(SayoProgress)>;
    // Phrases (names, terms) the recogniser should prefer during one call; empty for none.
    using Vocabulary = std::vector<std::string>;

    // Loads and checks the model folder; the first failure is thrown and nothing is kept.
    explicit Sayo(const std::filesystem::path& directory, const RunSettings& settings = RunSettings::process());
    ~Sayo();

    // Finds or fetches the model files, reporting each download step; returns their folder.
    static std::string prepare(const std::optional<std::string>& directory, const std::optional<std::string>& cacheRoot,
                               const std::function<void(double)>& progress);
    Sayo(const Sayo&) = delete;
    Sayo& operator=(const Sayo&) = delete;

    // Finds the model folder, or fetches it through the model store, and loads it. A declaration
    // without files for this platform fails with SayoError unsupportedPlatform; fetch and load
    // errors pass through unchanged.
    static std::unique_ptr<Sayo> load(const std::optional<std::string>& directory,
                                      const std::optional<std::string>& cacheRoot,
                                      const DownloadProgressCallback& progress = {});
    // Finds or fetches the model folder without loading it; gives the folder's path.
    static std::string fetchModel(const std::optional<std::string>& directory,
                                  const std::optional<std::string>& cacheRoot,
                                  const DownloadProgressCallback& progress = {});
    // Whether the model opens without the network. Never fails.
    static bool isAvailable(const std::optional<std::string>& directory, const std::optional<std::string>& cacheRoot);

    // The model's rate: the rate at which samples are expected. Never changes.
    double sampleRate() const { return sampleRate_; }

    // Mono samples at sampleRate(), read where they lie. Without samples it fails at once,
    // without waiting.
    SayoResult transcribe(std::span<const float> samples, const Progress& progress = {});
    // Mono samples at any rate, converted to sampleRate() first when the rates differ.
    SayoResult transcribe(std::span<const float> samples, double rate, const Progress& progress = {});
    // Mono samples at sampleRate() read from the source in one pass, a batch of windows at a
    // time; the same words as the same samples in memory. An empty source fails at once.
    SayoResult transcribe(SampleSource& source, const Vocabulary& vocabulary, const Progress& progress = {});
    // An audio file, read in chunks; a file that cannot be opened fails at once, without waiting.
    SayoResult transcribe(const std::filesystem::path& path, const Progress& progress = {});

    // The same, preferring the vocabulary's phrases for this call only.
    SayoResult transcribe(std::span<const float> samples, const Vocabulary& vocabulary, const Progress& progress = {});
    SayoResult transcribe(std::span<const float> samples, double rate, const Vocabulary& vocabulary,
                          const Progress& progress = {});
    SayoResult transcribe(const std::filesystem::path& path, const Vocabulary& vocabulary,
                          const Progress& progress = {});

    // Running text over audio that keeps arriving, each pass transcribed by this recogniser,
    // which must outlive the transcriber.
    std::unique_ptr<LiveTranscriber> live(LiveConfiguration configuration = {});

    // Callers waiting for the pipeline while another call holds it.
    size_t waitingCallers() const;

private:
    struct Waiter {
        bool resumed = false;
    };

    void acquirePipeline();
    void releasePipeline();
    // Holds the pipeline for one run over the stream; `total` is the stream's length if known.
    SayoResult transcribe(AudioStream& stream, std::optional<int64_t> total, const Vocabulary& vocabulary,
                          const Progress& progress);

    std::unique_ptr<RecogniserPipeline> pipeline_;
    RunSettings settings_;
    double sampleRate_ = 0;

    mutable std::mutex handOff_;
    std::condition_variable resumed_;
    bool transcribing_ = false;
    std::deque<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace tovik
