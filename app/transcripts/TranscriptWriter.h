// From recognised words to transcript segments: by pauses, or by the speaker turns of speaker
// labelling; crosstalk removal between the two channels of an own recording; numbering and
// joining the channels. Pure functions of their arguments.
#pragma once

#include "app/transcripts/Transcript.h"

#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tovik::TranscriptWriter {

// The pause every caller passes, and the one crosstalk removal regroups with.
inline constexpr double segmentPause = 0.8;
// A word shorter than this (or ending before it starts) counts as this long from its start.
inline constexpr double shortestWord = 0.08;
// The level of a stretch without measurable signal.
inline constexpr double silentLevel = -200;

struct SpeakerTurn {
    double start = 0;
    double end = 0;
    int speaker = 0;  // the labeller's 0-based speaker number
    bool operator==(const SpeakerTurn&) const = default;
};

// The numbered label of a speaker: "Spreker %@" with number + 1.
std::string speakerLabel(int speakerNumber);

// The speaker with the most overlap (ties: the lower number), else the nearest turn's speaker;
// absent without turns.
std::optional<int> speakerOfWord(const TimedWord& word, const std::vector<SpeakerTurn>& turns);
std::vector<std::optional<int>> speakersOfWords(const std::vector<TimedWord>& words, const std::vector<SpeakerTurn>& turns);

// Segments with numbered labels; a word without a speaker counts as speaker 0. A segment ends at
// a change of speaker or at a pause longer than `maxGap`.
std::vector<Segment> segmentsBySpeaker(const std::vector<TimedWord>& words, const std::vector<SpeakerTurn>& turns,
                                       std::optional<int> channel, double maxGap);
// Segments split at pauses longer than `maxGap`, all with `speaker` and no speaker number.
std::vector<Segment> segmentsByPauses(const std::vector<TimedWord>& words, const std::string& speaker,
                                      std::optional<int> channel, double maxGap);

// A channel in which labelling found one speaker: its words regrouped under `label`.
std::vector<Segment> relabelSingleSpeaker(const std::vector<Segment>& segments, const std::string& label);
// Numbered speakers shifted by `offset`, labels renewed.
std::vector<Segment> renumberSpeakers(const std::vector<Segment>& segments, int offset);
// Both channels in order of segment start; on equal starts the first channel first.
std::vector<Segment> combineChannels(const std::vector<Segment>& first, const std::vector<Segment>& second);

struct CrosstalkSettings {
    double minimumOverlap = 0.6;  // "crosstalkOverlap"
    double levelDifference = 6;   // "crosstalkDb"
    bool operator==(const CrosstalkSettings&) const = default;
};

// Reads a stored number from the shared preferences; absent when the store holds nothing there.
using NumberPreference = std::function<std::optional<double>(const std::string& key)>;
CrosstalkSettings crosstalkSettings(const NumberPreference& preference);

struct CrosstalkResult {
    std::vector<Segment> segments;  // what remains of the filtered channel
    int removed = 0;                // runs of consecutive crosstalk words
};

// Removes the words of the filtered channel that the other channel spoke over them and louder.
CrosstalkResult removeCrosstalk(const std::vector<Segment>& filtered, const std::vector<Segment>& other,
                                std::span<const float> filteredSamples, std::span<const float> otherSamples,
                                double sampleRate, double minimumOverlap, double levelDifference);

// A word of the filtered channel as crosstalk removal sees it: the stretch it measures, and
// whether the other channel's speech overlaps it enough for crosstalk (only then do its levels
// count).
struct CrosstalkWord {
    double start = 0;
    double end = 0;
    bool overlapping = false;
};
// The filtered channel's words in order, segment by segment.
std::vector<CrosstalkWord> crosstalkWords(const std::vector<Segment>& filtered, const std::vector<Segment>& other,
                                          double minimumOverlap);
// The levels in dB of one word on the filtered channel and on the other channel.
struct WordLevels {
    double filtered = silentLevel;
    double other = silentLevel;
};
// The same with the levels measured by the caller, one per word of crosstalkWords (read only
// for the overlapping ones), so that the channels need not be held whole.
CrosstalkResult removeCrosstalk(const std::vector<Segment>& filtered, const std::vector<Segment>& other,
                                std::span<const WordLevels> levels, double minimumOverlap, double levelDifference);

// The level in dB of samples over [start, end) seconds; silentLevel when nothing is measurable.
double signalLevel(std::span<const float> samples, double sampleRate, double start, double end);
// The samples [first, end) a level over [start, end) seconds reads from a signal of `count`.
std::pair<int64_t, int64_t> levelRange(double sampleRate, double start, double end, int64_t count);
// The level in dB of these samples; silentLevel when nothing is measurable.
double levelOf(std::span<const float> samples);

}  // namespace tovik::TranscriptWriter
