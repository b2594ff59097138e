// The transcriber's two ways in: dictated samples become one line of text; a recording's file is
// measured at the recogniser's rate, taken through a run mode that reads it again where it needs
// the samples, finished and written beside the audio. The other parts of the class have files of their own: TranscriberModelLoading.cpp,
// TranscriberRunModes.cpp and TranscriberFinishing.cpp.
#include "app/transcription/Transcriber.h"

#include "app/preferences/AppLanguage.h"
#include "app/transcription/AudioReading.h"
#include "app/transcription/TranscriberSettings.h"
#include "app/transcription/TranscriptionStopped.h"
#include "speech/recognition/Sayo.h"
#include "speech/recognition/SayoResult.h"

namespace tovik {

namespace {

namespace fs = std::filesystem;

std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

Transcriber::Transcriber(fs::path modelsFolder, TranscriberSettings& settings, std::string build)
    : modelsFolder_(std::move(modelsFolder)), settings_(settings), build_(std::move(build)) {}

Transcriber::~Transcriber() = default;

Transcriber& Transcriber::shared() {
    static StoredTranscriberSettings settings(sharedDefaults(), standardDefaults());
    static Transcriber transcriber(modelsFolder(), settings, appBuildVersion());
    return transcriber;
}

void Transcriber::report(const StatusCallback& progress, const Status& status) {
    if (progress) progress(status);
}

bool Transcriber::detectSpeakers() const { return settings_.detectSpeakers(); }

size_t Transcriber::recognitions() const {
    std::lock_guard lock(mutex_);
    return recognitions_;
}

std::string Transcriber::transcribe(std::vector<float> samples, double sampleRate) {
    Sayo& sayo = loadSpeechModel({});
    samples = resampleMono(std::move(samples), sampleRate, sayo.sampleRate());
    if (samples.empty() || isSilent(samples)) return "";
    {
        std::lock_guard lock(mutex_);
        ++recognitions_;
    }
    SayoResult result = sayo.transcribe(samples, Sayo::Vocabulary{});
    return trimmed(result.text);
}

std::pair<fs::path, Transcript> Transcriber::transcribe(const fs::path& audio, const std::optional<fs::path>& directory,
                                                        bool ownRecording, const StatusCallback& progress,
                                                        std::stop_token stop) {
    // Every step reports, so a stop is seen at the next one also where nothing is read.
    const StatusCallback reporting = [&](const Status& status) {
        if (stop.stop_requested()) throw TranscriptionStopped();
        report(progress, status);
    };
    Sayo& sayo = loadSpeechModel(reporting);
    reporting(Status::transcribing(0));
    // Not under the lock: a dictation need not wait for a long file to be read.
    const RecordingFile recording(audio, sayo.sampleRate(), readingObserver_, stop);
    Transcript transcript;
    if (recording.channels() == 2 && ownRecording) {
        transcript = transcribeChannels(sayo, *recording.channel(0), *recording.channel(1), reporting);
    } else {
        const bool speakers = detectSpeakers();
        const auto mono = recording.mono();
        transcript = speakers ? transcribeWithSpeakers(sayo, *mono, reporting) : transcribePlain(sayo, *mono, reporting);
    }
    finish(transcript, audio, recording.duration());
    fs::path markdown = writeTranscriptFiles(transcript, audio, directory);
    report(progress, Status::transcribing(1));
    return {markdown, std::move(transcript)};
}

}  // namespace tovik
