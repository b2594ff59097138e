// The transcriber's three modes over a recording's samples at the recogniser's rate: plain text,
// speakers labelled, and an own recording's two channels apart (microphone and other side), with
// speakers within a channel when the labeller finds more than one there.
#include "app/transcription/Transcriber.h"

#include "app/strings/StringTable.h"
#include "app/transcription/AudioReading.h"
#include "app/transcription/TranscriberSettings.h"
#include "app/transcription/TranscriptionStopped.h"
#include "app/transcripts/TranscriberError.h"
#include "speech/recognition/Sayo.h"
#include "speech/recognition/SayoResult.h"
#include "speech/runtime/audio/SampleSource.h"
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

// Segments without a number are skipped: numbers 1, 1, none and 2 give 2.
size_t distinctNumbers(const std::vector<Segment>& segments) {
    std::set<int> numbers;
    for (const auto& segment : segments)
        if (segment.speakerNumber) numbers.insert(*segment.speakerNumber);
    return numbers.size();
}

// The levels of the filtered channel's words on both channels, read in one pass over each and
// only where a word overlaps the other side's speech.
std::vector<TranscriptWriter::WordLevels> crosstalkLevels(const std::vector<TranscriptWriter::CrosstalkWord>& words,
                                                          SampleSource* channels[2], double rate) {
    // One entry per word at the same index, as removeCrosstalk receives them; words that do not
    // overlap keep the default levels.
    std::vector<TranscriptWriter::WordLevels> levels(words.size());
    std::vector<size_t> wanted;
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i].overlapping) wanted.push_back(i);
    // Without overlapping words neither channel is decoded again.
    if (wanted.empty()) return levels;
    std::vector<std::pair<int64_t, int64_t>> ranges(words.size());
    // Each range is worked out once, against the length of the first channel, and used for both,
    // so the two levels of a word cover the same samples.
    for (size_t i : wanted) ranges[i] = TranscriptWriter::levelRange(rate, words[i].start, words[i].end, channels[0]->length());
    // The window goes through its channel once, so ranges have to be asked for by rising start.
    // Only the indices are sorted; words and levels keep their order.
    std::stable_sort(wanted.begin(), wanted.end(), [&](size_t a, size_t b) { return ranges[a].first < ranges[b].first; });
    for (int side = 0; side < 2; ++side) {
        SampleWindow window(*channels[side]);
        for (size_t i : wanted) {
            const auto [first, end] = ranges[i];
            // An empty range has no samples to measure and counts as silent, without asking the
            // window for it.
            const double level = end <= first ? TranscriptWriter::silentLevel : TranscriptWriter::levelOf(window.range(first, end));
            (side == 0 ? levels[i].filtered : levels[i].other) = level;
        }
    }
    return levels;
}

}  // namespace

std::vector<TimedWord> Transcriber::recognise(Sayo& sayo, SampleSource& samples,
                                              const std::function<void(double)>& fraction) {
    {
        // Only the counter needs the lock; recognition runs without it, so a long recording does
        // not hold up other users of the transcriber. Counting comes first, so a run that fails or
        // is stopped is counted too.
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

Transcript Transcriber::transcribePlain(Sayo& sayo, RecordingSignal& samples, const StatusCallback& progress) {
    std::vector<TimedWord> words;
    // Silence skips the recogniser, but progress still reaches 1; with no words the transcript is
    // built from an empty list.
    if (samples.silent()) report(progress, Status::transcribing(1));
    else words = recognise(sayo, samples, [&](double f) { report(progress, Status::transcribing(f)); });
    Transcript transcript;
    transcript.mode = "tekst";
    transcript.sayoVersion = sayoModelVersion;
    transcript.segments = TranscriptWriter::segmentsByPauses(words, "", std::nullopt, segmentPause);
    return transcript;
}

Transcript Transcriber::transcribeWithSpeakers(Sayo& sayo, RecordingSignal& samples, const StatusCallback& progress) {
    // Checked before recognition, so an absent labeller fails at once and not after the whole
    // recording has been recognised.
    if (!labellerPresent()) throw TranscriberError(missingSpeakerModelMessage(modelsFolder_));
    std::vector<TimedWord> words;
    // Recognition fills the first 0.95 of the progress, so halfway reads 0.475. The rest is left
    // for labelling; the calling transcribe reports 1 after the files are written.
    if (samples.silent()) report(progress, Status::transcribing(0.95));
    else words = recognise(sayo, samples, [&](double f) { report(progress, Status::transcribing(0.95 * f)); });
    std::vector<SpeakerTurn> turns;
    // Without words there is nothing to assign to a speaker, so the labeller is neither loaded nor
    // run.
    if (!words.empty()) turns = labelSpeakers(samples, sayo.sampleRate(), progress);
    Transcript transcript;
    transcript.mode = "sprekers";
    transcript.sayoVersion = sayoModelVersion;
    transcript.huloVersion = huloModelVersion;
    transcript.segments = TranscriptWriter::segmentsBySpeaker(words, turns, std::nullopt, segmentPause);
    return transcript;
}

Transcript Transcriber::transcribeChannels(Sayo& sayo, RecordingSignal& microphone, RecordingSignal& otherSide,
                                           const StatusCallback& progress) {
    // Index 0 is the microphone and 1 the other side in every array below, and also the channel
    // number given to the segments.
    RecordingSignal* channels[2] = {&microphone, &otherSide};
    std::vector<TimedWord> words[2];
    for (int i = 0; i < 2; ++i) {
        auto& samples = *channels[i];
        if (samples.silent()) {
            report(progress, Status::transcribing((i + 1) * 0.5));
            continue;
        }
        // Each channel takes half of the progress: at f = 0.4 the microphone reports 0.2 and the
        // other side 0.7.
        words[i] = recognise(sayo, samples, [&](double f) { report(progress, Status::transcribing((i + f) * 0.5)); });
    }
    const std::string labels[2] = {localizedText("transcript.me", "Ik"),
                                   localizedText("transcript.otherSide", "Andere kant")};
    std::vector<Segment> sides[2];
    bool labellerRan = false;
    // An absent labeller is no error here, unlike in transcribeWithSpeakers: the channels already
    // tell the two sides apart, so the run goes on with only their labels.
    const bool labelling = detectSpeakers() && labellerPresent();
    for (int i = 0; i < 2; ++i) {
        // The segments under the channel's own label are the fallback, kept when labelling is off,
        // there are no words, or fewer than two speakers are found.
        sides[i] = TranscriptWriter::segmentsByPauses(words[i], labels[i], i, segmentPause);
        if (words[i].empty() || !labelling) continue;
        auto turns = labelSpeakers(*channels[i], sayo.sampleRate(), progress);
        // Set even if the labelled segments are then dropped, so the transcript names the
        // labeller's version whenever it ran.
        labellerRan = true;
        auto labelled = TranscriptWriter::segmentsBySpeaker(words[i], turns, i, segmentPause);
        // A single speaker adds nothing to the channel's label, so numbered segments replace the
        // fallback only from two distinct speakers on.
        if (distinctNumbers(labelled) >= 2) sides[i] = std::move(labelled);
    }
    const auto crosstalk = settings_.crosstalk();
    SampleSource* sources[2] = {&microphone, &otherSide};
    // Only the microphone side is filtered, against the other side. The levels belong by index to
    // the words found with these segments and this minimum overlap, so removeCrosstalk must get
    // the same ones.
    const auto levels = crosstalkLevels(TranscriptWriter::crosstalkWords(sides[0], sides[1], crosstalk.minimumOverlap),
                                        sources, sayo.sampleRate());
    auto filtered = TranscriptWriter::removeCrosstalk(sides[0], sides[1], levels, crosstalk.minimumOverlap,
                                                      crosstalk.levelDifference);
    // Done after the filter, which can remove all the words of a numbered speaker and so leave
    // just one on the microphone; the number checks below have to see the outcome.
    std::vector<Segment> mine = TranscriptWriter::relabelSingleSpeaker(filtered.segments, labels[0]);
    std::vector<Segment> theirs = std::move(sides[1]);
    // Each channel is labelled in a run of its own, so the same number can stand for different
    // people. With 1 and 2 on the microphone, the other side is numbered from 3. If only one side
    // has numbers, they cannot clash and stay as they are.
    if (hasNumbers(theirs) && hasNumbers(mine)) {
        int largest = 0;
        for (const auto& segment : mine)
            if (segment.speakerNumber) largest = std::max(largest, *segment.speakerNumber);
        theirs = TranscriptWriter::renumberSpeakers(theirs, largest + 1);
    }
    Transcript transcript;
    // Judged by the final segments, not by labellerRan: a run that left no numbers still gives the
    // plain channel mode.
    transcript.mode = hasNumbers(mine) || hasNumbers(theirs) ? "kanaalscheiding + sprekers" : "kanaalscheiding";
    transcript.sayoVersion = sayoModelVersion;
    if (labellerRan) transcript.huloVersion = huloModelVersion;
    transcript.segments = TranscriptWriter::combineChannels(mine, theirs);
    transcript.crosstalkRemoved = filtered.removed;
    return transcript;
}

std::vector<SpeakerTurn> Transcriber::labelSpeakers(SampleSource& samples, double sampleRate,
                                                    const StatusCallback& progress) {
    // Outside the try, so the message about an absent model reaches the caller as it is, not
    // wrapped as a failed run.
    std::shared_ptr<Hulo> hulo = loadLabeller(progress);
    Diarization diarization;
    try {
        diarization = hulo->diarize(samples, sampleRate).droppingMinorSpeakers(0.05);
    } catch (const TranscriptionStopped&) {
        throw;
    } catch (const std::exception& error) {
        throw TranscriberError(localizedText("error.hulo",
                                             "Sprekerherkenning (Hulo) mislukt (%@). Is het model beschadigd: "
                                             "scripts/fetch-models controleert elk bestand tegen het lock-bestand "
                                             "van de modellen en haalt een beschadigd bestand opnieuw op.",
                                             {std::string(error.what())}));
    }
    // Reached only when diarize has returned, so a failed or stopped run does not mark the model
    // as loaded or prepared.
    markLabellerLoaded();
    std::vector<SpeakerTurn> turns;
    turns.reserve(diarization.turns.size());
    for (const auto& turn : diarization.turns) turns.push_back({turn.start, turn.end, static_cast<int>(turn.speaker)});
    return turns;
}

}  // namespace tovik
