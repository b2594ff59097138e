// The transcriber's three modes over a recording's samples at the recogniser's rate: plain text,
// speakers labelled, and an own recording's two channels apart (microphone and other side), with
// speakers within a channel when the labeller finds more than one there.
#include "app/transcription/Transcriber.h"

#include "app/strings/StringTable.h"
#include "app/transcription/AudioReading.h"
#include "app/transcription/TranscriberSettings.h"
#include "app/transcripts/TranscriberError.h"
#include "speech/recognition/Sayo.h"
#include "speech/recognition/SayoResult.h"
#include "speech/speakers/Hulo.h"

#include <algorithm>
#include <set>

namespace tovik {

namespace {

using TranscriptWriter::segmentPause;
using TranscriptWriter::SpeakerTurn;

bool hasNumbers(const std::vector<Segment>& segments) {
    return std::any_of(segments.begin(), segments.end(), [](const Segment& s) { return s.speakerNumber.has_value(); });
}

size_t distinctNumbers(const std::vector<Segment>& segments) {
    std::set<int> numbers;
    for (const auto& segment : segments)
        if (segment.speakerNumber) numbers.insert(*segment.speakerNumber);
    return numbers.size();
}

}  // namespace

std::vector<TimedWord> Transcriber::recognise(Sayo& sayo, const std::vector<float>& samples,
                                              const std::function<void(double)>& fraction) {
    {
        std::lock_guard lock(mutex_);
        ++recognitions_;
    }
    SayoResult result = sayo.transcribe(samples, Sayo::Vocabulary{},
                                        [&](SayoProgress progress) { fraction(progress.fractionCompleted); });
    std::vector<TimedWord> words;
    words.reserve(result.words.size());
    for (auto& word : result.words) words.push_back({std::move(word.text), word.start, word.end});
    return words;
}

Transcript Transcriber::transcribePlain(Sayo& sayo, const std::vector<float>& samples, const StatusCallback& progress) {
    std::vector<TimedWord> words;
    if (samples.empty() || isSilent(samples)) report(progress, Status::transcribing(1));
    else words = recognise(sayo, samples, [&](double f) { report(progress, Status::transcribing(f)); });
    Transcript transcript;
    transcript.mode = "tekst";
    transcript.sayoVersion = sayoModelVersion;
    transcript.segments = TranscriptWriter::segmentsByPauses(words, "", std::nullopt, segmentPause);
    return transcript;
}

Transcript Transcriber::transcribeWithSpeakers(Sayo& sayo, const std::vector<float>& samples,
                                               const StatusCallback& progress) {
    if (!labellerPresent()) throw TranscriberError(missingSpeakerModelMessage());
    std::vector<TimedWord> words;
    if (samples.empty() || isSilent(samples)) report(progress, Status::transcribing(0.95));
    else words = recognise(sayo, samples, [&](double f) { report(progress, Status::transcribing(0.95 * f)); });
    std::vector<SpeakerTurn> turns;
    if (!words.empty()) turns = labelSpeakers(samples, sayo.sampleRate(), progress);
    Transcript transcript;
    transcript.mode = "sprekers";
    transcript.sayoVersion = sayoModelVersion;
    transcript.huloVersion = huloModelVersion;
    transcript.segments = TranscriptWriter::segmentsBySpeaker(words, turns, std::nullopt, segmentPause);
    return transcript;
}

Transcript Transcriber::transcribeChannels(Sayo& sayo, const std::vector<float>& microphone,
                                           const std::vector<float>& otherSide, const StatusCallback& progress) {
    const std::vector<float>* channels[2] = {&microphone, &otherSide};
    std::vector<TimedWord> words[2];
    for (int i = 0; i < 2; ++i) {
        const auto& samples = *channels[i];
        if (samples.empty() || isSilent(samples)) {
            report(progress, Status::transcribing((i + 1) * 0.5));
            continue;
        }
        words[i] = recognise(sayo, samples, [&](double f) { report(progress, Status::transcribing((i + f) * 0.5)); });
    }
    const std::string labels[2] = {localizedText("transcript.me", "Ik"),
                                   localizedText("transcript.otherSide", "Andere kant")};
    std::vector<Segment> sides[2];
    bool labellerRan = false;
    const bool labelling = detectSpeakers() && labellerPresent();
    for (int i = 0; i < 2; ++i) {
        sides[i] = TranscriptWriter::segmentsByPauses(words[i], labels[i], i, segmentPause);
        if (words[i].empty() || !labelling) continue;
        auto turns = labelSpeakers(*channels[i], sayo.sampleRate(), progress);
        labellerRan = true;
        auto labelled = TranscriptWriter::segmentsBySpeaker(words[i], turns, i, segmentPause);
        if (distinctNumbers(labelled) >= 2) sides[i] = std::move(labelled);
    }
    const auto crosstalk = settings_.crosstalk();
    auto filtered = TranscriptWriter::removeCrosstalk(sides[0], sides[1], microphone, otherSide, sayo.sampleRate(),
                                                      crosstalk.minimumOverlap, crosstalk.levelDifference);
    std::vector<Segment> mine = TranscriptWriter::relabelSingleSpeaker(filtered.segments, labels[0]);
    std::vector<Segment> theirs = std::move(sides[1]);
    if (hasNumbers(theirs) && hasNumbers(mine)) {
        int largest = 0;
        for (const auto& segment : mine)
            if (segment.speakerNumber) largest = std::max(largest, *segment.speakerNumber);
        theirs = TranscriptWriter::renumberSpeakers(theirs, largest + 1);
    }
    Transcript transcript;
    transcript.mode = hasNumbers(mine) || hasNumbers(theirs) ? "kanaalscheiding + sprekers" : "kanaalscheiding";
    transcript.sayoVersion = sayoModelVersion;
    if (labellerRan) transcript.huloVersion = huloModelVersion;
    transcript.segments = TranscriptWriter::combineChannels(mine, theirs);
    transcript.crosstalkRemoved = filtered.removed;
    return transcript;
}

std::vector<SpeakerTurn> Transcriber::labelSpeakers(const std::vector<float>& samples, double sampleRate,
                                                    const StatusCallback& progress) {
    std::shared_ptr<Hulo> hulo = loadLabeller(progress);
    Diarization diarization;
    try {
        diarization = hulo->diarize(samples, sampleRate).droppingMinorSpeakers(0.05);
    } catch (const std::exception& error) {
        throw TranscriberError(localizedText("error.hulo",
                                             "Sprekerherkenning (Hulo) mislukt (%@). Draai scripts/fetch-models "
                                             "opnieuw als het model beschadigd is.",
                                             {std::string(error.what())}));
    }
    markLabellerLoaded();
    std::vector<SpeakerTurn> turns;
    turns.reserve(diarization.turns.size());
    for (const auto& turn : diarization.turns) turns.push_back({turn.start, turn.end, static_cast<int>(turn.speaker)});
    return turns;
}

}  // namespace tovik
