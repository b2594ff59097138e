#include "app/transcripts/TranscriptWriter.h"

#include "app/preferences/PreferenceKeys.h"
#include "app/strings/StringTable.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tovik::TranscriptWriter {
namespace {

// The end used for overlaps: a word lasts at least shortestWord (also when its times are broken).
double effectiveEnd(const TimedWord& word) {
    const double length = word.end - word.start;
    return word.start + (length > shortestWord ? length : shortestWord);
}

double overlapOf(double start, double end, double otherStart, double otherEnd) {
    return std::min(otherEnd, end) - std::max(otherStart, start);
}

// A sample index for a time position: not-a-number and negatives give 0, positions past the
// end (or beyond any integer) the sample count.
int64_t sampleIndex(double position, int64_t count) {
    if (!(position > 0)) return 0;
    if (position >= static_cast<double>(count)) return count;
    return static_cast<int64_t>(position);
}

// Segments built word by word, remembering the end of the last one.
struct Grouping {
    std::vector<Segment> segments;
    double lastEnd = 0;

    bool continues(double start, double maxGap) const { return !segments.empty() && start - lastEnd <= maxGap; }
    void append(const TimedWord& word) {
        segments.back().words.push_back(word);
        lastEnd = std::max(lastEnd, word.end);
    }
    void start(Segment segment, const TimedWord& word) {
        segment.words = {word};
        segments.push_back(std::move(segment));
        lastEnd = word.end;
    }
};

}  // namespace

std::string speakerLabel(int speakerNumber) {
    return localizedText("transcript.speaker", "Spreker %@", {std::to_string(int64_t(speakerNumber) + 1)});
}

std::optional<int> speakerOfWord(const TimedWord& word, const std::vector<SpeakerTurn>& turns) {
    if (turns.empty()) return std::nullopt;
    const double s = word.start;
    const double e = effectiveEnd(word);
    std::map<int, double> totals;
    for (const auto& turn : turns) {
        const double overlap = overlapOf(s, e, turn.start, turn.end);
        if (overlap > 0) totals[turn.speaker] += overlap;
    }
    if (!totals.empty()) {
        auto best = totals.begin();
        for (auto it = totals.begin(); it != totals.end(); ++it) {
            if (it->second > best->second) best = it;
        }
        return best->first;
    }
    std::optional<int> nearest;
    double nearestDistance = 0;
    for (const auto& turn : turns) {
        const double distance = std::max(turn.start - e, s - turn.end);
        if (!nearest || distance < nearestDistance || (distance == nearestDistance && turn.speaker < *nearest)) {
            nearest = turn.speaker;
            nearestDistance = distance;
        }
    }
    return nearest;
}

std::vector<std::optional<int>> speakersOfWords(const std::vector<TimedWord>& words, const std::vector<SpeakerTurn>& turns) {
    std::vector<std::optional<int>> speakers;
    speakers.reserve(words.size());
    for (const auto& word : words) speakers.push_back(speakerOfWord(word, turns));
    return speakers;
}

std::vector<Segment> segmentsBySpeaker(const std::vector<TimedWord>& words, const std::vector<SpeakerTurn>& turns,
                                       std::optional<int> channel, double maxGap) {
    const auto speakers = speakersOfWords(words, turns);
    Grouping grouping;
    for (size_t i = 0; i < words.size(); ++i) {
        const int n = speakers[i].value_or(0);
        if (grouping.continues(words[i].start, maxGap) && grouping.segments.back().speakerNumber == n) {
            grouping.append(words[i]);
        } else {
            grouping.start(Segment{speakerLabel(n), channel, {}, n}, words[i]);
        }
    }
    return std::move(grouping.segments);
}

std::vector<Segment> segmentsByPauses(const std::vector<TimedWord>& words, const std::string& speaker,
                                      std::optional<int> channel, double maxGap) {
    Grouping grouping;
    for (const auto& word : words) {
        if (grouping.continues(word.start, maxGap)) grouping.append(word);
        else grouping.start(Segment{speaker, channel, {}, std::nullopt}, word);
    }
    return std::move(grouping.segments);
}

std::vector<Segment> relabelSingleSpeaker(const std::vector<Segment>& segments, const std::string& label) {
    std::set<int> numbers;
    for (const auto& segment : segments) {
        if (segment.speakerNumber) numbers.insert(*segment.speakerNumber);
    }
    if (numbers.size() != 1) return segments;
    std::vector<TimedWord> words;
    for (const auto& segment : segments) words.insert(words.end(), segment.words.begin(), segment.words.end());
    std::stable_sort(words.begin(), words.end(), [](const TimedWord& a, const TimedWord& b) { return a.start < b.start; });
    return segmentsByPauses(words, label, segments.front().channel, segmentPause);
}

std::vector<Segment> renumberSpeakers(const std::vector<Segment>& segments, int offset) {
    std::vector<Segment> renumbered = segments;
    for (auto& segment : renumbered) {
        if (!segment.speakerNumber) continue;
        segment.speakerNumber = *segment.speakerNumber + offset;
        segment.speaker = speakerLabel(*segment.speakerNumber);
    }
    return renumbered;
}

std::vector<Segment> combineChannels(const std::vector<Segment>& first, const std::vector<Segment>& second) {
    std::vector<Segment> combined = first;
    combined.insert(combined.end(), second.begin(), second.end());
    std::stable_sort(combined.begin(), combined.end(),
                     [](const Segment& a, const Segment& b) { return a.start() < b.start(); });
    return combined;
}

CrosstalkSettings crosstalkSettings(const NumberPreference& preference) {
    CrosstalkSettings settings;
    if (!preference) return settings;
    if (auto overlap = preference(PreferenceKey::crosstalkOverlap)) settings.minimumOverlap = *overlap;
    if (auto level = preference(PreferenceKey::crosstalkDb)) settings.levelDifference = *level;
    return settings;
}

std::pair<int64_t, int64_t> levelRange(double sampleRate, double start, double end, int64_t count) {
    return {sampleIndex(sampleRate * start, count), sampleIndex(sampleRate * end, count)};
}

double levelOf(std::span<const float> samples) {
    if (samples.empty()) return silentLevel;
    double sum = 0;
    for (const float value : samples) {
        const double sample = value;
        sum += sample * sample;
    }
    const double mean = sum / static_cast<double>(samples.size());
    if (!(mean > 0)) return silentLevel;
    return 20 * std::log10(std::sqrt(mean));
}

double signalLevel(std::span<const float> samples, double sampleRate, double start, double end) {
    const auto [lo, hi] = levelRange(sampleRate, start, end, static_cast<int64_t>(samples.size()));
    if (hi <= lo) return silentLevel;
    return levelOf(samples.subspan(static_cast<size_t>(lo), static_cast<size_t>(hi - lo)));
}

std::vector<CrosstalkWord> crosstalkWords(const std::vector<Segment>& filtered, const std::vector<Segment>& other,
                                          double minimumOverlap) {
    std::vector<std::pair<double, double>> otherSpans;
    otherSpans.reserve(other.size());
    for (const auto& segment : other) otherSpans.emplace_back(segment.start(), segment.end());
    std::vector<CrosstalkWord> words;
    for (const auto& segment : filtered) {
        for (const auto& word : segment.words) {
            const double s = word.start;
            const double e = effectiveEnd(word);
            double overlap = 0;
            for (const auto& [otherStart, otherEnd] : otherSpans) overlap += std::max(0.0, overlapOf(s, e, otherStart, otherEnd));
            words.push_back({s, e, overlap / (e - s) >= minimumOverlap});
        }
    }
    return words;
}

CrosstalkResult removeCrosstalk(const std::vector<Segment>& filtered, const std::vector<Segment>& other,
                                std::span<const float> filteredSamples, std::span<const float> otherSamples,
                                double sampleRate, double minimumOverlap, double levelDifference) {
    std::vector<WordLevels> levels;
    for (const auto& word : crosstalkWords(filtered, other, minimumOverlap)) {
        if (!word.overlapping) {
            levels.emplace_back();
            continue;
        }
        levels.push_back({signalLevel(filteredSamples, sampleRate, word.start, word.end),
                          signalLevel(otherSamples, sampleRate, word.start, word.end)});
    }
    return removeCrosstalk(filtered, other, levels, minimumOverlap, levelDifference);
}

CrosstalkResult removeCrosstalk(const std::vector<Segment>& filtered, const std::vector<Segment>& other,
                                std::span<const WordLevels> levels, double minimumOverlap, double levelDifference) {
    const std::vector<CrosstalkWord> measured = crosstalkWords(filtered, other, minimumOverlap);
    CrosstalkResult result;
    Grouping grouping;
    bool inRun = false;
    size_t index = 0;
    for (const auto& segment : filtered) {
        for (const auto& word : segment.words) {
            const CrosstalkWord& stretch = measured[index];
            const WordLevels& level = levels[index];
            ++index;
            const bool crosstalk = stretch.overlapping && level.filtered <= level.other - levelDifference;
            if (crosstalk) {
                if (!inRun) ++result.removed;
                inRun = true;
                continue;
            }
            inRun = false;
            if (grouping.continues(stretch.start, segmentPause) && grouping.segments.back().speaker == segment.speaker) {
                grouping.append(word);
            } else {
                grouping.start(Segment{segment.speaker, segment.channel, {}, segment.speakerNumber}, word);
            }
        }
    }
    result.segments = std::move(grouping.segments);
    return result;
}

}  // namespace tovik::TranscriptWriter
