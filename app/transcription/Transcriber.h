// Where the speech engine meets the application: the one transcriber that owns the recogniser
// and the speaker labeller for the whole process, loads them on first use, turns dictated
// samples into a line of text and a recording file into its transcript files beside the audio.
#pragma once

#include "app/transcripts/Transcript.h"
#include "app/transcripts/TranscriptWriter.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tovik {

class Hulo;
class RecordingSignal;
class SampleSource;
class Sayo;
class TranscriberSettings;

class Transcriber {
public:
    enum class Model { speech, speakers };

    struct Status {
        enum class Kind { loading, transcribing };
        Kind kind = Kind::transcribing;
        Model model = Model::speech;  // loading: the model that loads
        bool firstTime = false;       // loading: not yet prepared with this build
        double expected = 0;          // loading: expected seconds
        double fraction = 0;          // transcribing: 0 ... 1

        static Status loading(Model model, bool firstTime, double expected) {
            return {Kind::loading, model, firstTime, expected, 0};
        }
        static Status transcribing(double fraction) { return {Kind::transcribing, Model::speech, false, 0, fraction}; }
        bool operator==(const Status&) const = default;
    };
    // Called on the caller's thread, inside the transcriber's operations (during a recogniser
    // load the transcriber is held: the closure must not call it).
    using StatusCallback = std::function<void(const Status&)>;

    // The six files the recogniser needs, in the order they are looked for.
    static const std::vector<std::string>& recogniserFiles();

    // Models from `modelsFolder` ("sayo" and "hulo" in it); `build` is the installed build.
    Transcriber(std::filesystem::path modelsFolder, TranscriberSettings& settings, std::string build);
    ~Transcriber();
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    // The process's transcriber: models from the transcriber's models folder, preferences from
    // the application's stores. Made on first use and kept.
    static Transcriber& shared();
    // $TOVIK_MODELS_DIR when set, else the application's models folder.
    static std::filesystem::path modelsFolder();
    // The installed build.
    static std::string appBuildVersion();

    std::filesystem::path recogniserFolder() const { return modelsFolder_ / "sayo"; }
    std::filesystem::path labellerFolder() const { return modelsFolder_ / "hulo"; }
    // The first recogniser file missing from `modelsFolder`, if any.
    static std::optional<std::string> missingRecogniserFile(const std::filesystem::path& modelsFolder);

    // Loads the recogniser once; a loaded one is returned at once without a report.
    Sayo& loadSpeechModel(const StatusCallback& onLoading);
    // Dictation: one trimmed line of text; silence gives "" without recognising.
    std::string transcribe(std::vector<float> samples, double sampleRate);
    // Writes "<name>.md" and "<name>.json" in `directory` (else beside the audio); returns the
    // Markdown file and the transcript. The audio is read again for each step that needs it,
    // never held whole, and read without holding the transcriber. Once `stop` is requested the
    // run ends at its next read or report with TranscriptionStopped, and writes nothing; a
    // recogniser load that runs is waited for.
    std::pair<std::filesystem::path, Transcript> transcribe(const std::filesystem::path& audio,
                                                            const std::optional<std::filesystem::path>& directory,
                                                            bool ownRecording, const StatusCallback& progress,
                                                            std::stop_token stop = {});
    // The two channels of an own recording: microphone ("Ik") and the other side.
    Transcript transcribeChannels(Sayo& sayo, RecordingSignal& microphone, RecordingSignal& otherSide,
                                  const StatusCallback& progress);
    Transcript transcribeWithSpeakers(Sayo& sayo, RecordingSignal& samples, const StatusCallback& progress);
    std::vector<TranscriptWriter::SpeakerTurn> labelSpeakers(SampleSource& samples, double sampleRate,
                                                             const StatusCallback& progress);

    // Called on the transcribing thread after each chunk of a recording's first reading, before
    // anything is recognised (tests hold the reading there).
    void setReadingObserver(std::function<void()> observer) { readingObserver_ = std::move(observer); }

    bool detectSpeakers() const;
    // Wall-clock seconds of the last recogniser load; 0 after a request that found it loaded.
    double lastLoadSeconds() const;
    // Recogniser runs started by this transcriber.
    size_t recognitions() const;
    // Recogniser loads begun (a request that finds it loaded begins none), and labellers made.
    // They wait for nothing, not even a load that runs.
    size_t recogniserLoads() const { return recogniserLoads_; }
    size_t labellerLoads() const { return labellerLoads_; }

    // The text for absent recogniser files, and for an absent labeller, in the models folder given.
    static std::string missingModelsMessage(const std::filesystem::path& folder = modelsFolder());
    static std::string missingSpeakerModelMessage(const std::filesystem::path& folder = modelsFolder());

private:
    static void report(const StatusCallback& progress, const Status& status);

    // Model loading.
    bool modelPrepared(const std::string& model) const;
    void markModelPrepared(const std::string& model);
    bool labellerPresent() const;
    // The labeller is made on first use but reads its model only when it first runs: until a run
    // has succeeded, each run is reported as a load.
    std::shared_ptr<Hulo> loadLabeller(const StatusCallback& onLoading);
    void markLabellerLoaded();

    // The run modes.
    std::vector<TimedWord> recognise(Sayo& sayo, SampleSource& samples, const std::function<void(double)>& fraction);
    Transcript transcribePlain(Sayo& sayo, RecordingSignal& samples, const StatusCallback& progress);

    // Finishing a recording's transcript.
    void finish(Transcript& transcript, const std::filesystem::path& audio, double duration);

    const std::filesystem::path modelsFolder_;
    TranscriberSettings& settings_;
    const std::string build_;
    std::function<void()> readingObserver_;

    // Held for loading and the state below; never while reading audio, recognising or labelling.
    mutable std::mutex mutex_;
    std::unique_ptr<Sayo> sayo_;
    double lastLoadSeconds_ = 0;
    std::shared_ptr<Hulo> hulo_;
    bool huloLoaded_ = false;
    size_t recognitions_ = 0;
    std::atomic<size_t> recogniserLoads_ = 0;
    std::atomic<size_t> labellerLoads_ = 0;
};

// The title of a recording file: its name without extension; a date name "2025-03-14_09-30"
// (with or without a "_N" suffix) reads "2025-03-14 09:30".
std::string transcriptTitle(const std::filesystem::path& audio);

}  // namespace tovik
