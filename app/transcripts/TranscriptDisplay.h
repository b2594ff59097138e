// What the recording view draws: a transcript as speaker turns of sentences, the sentence at
// the playback position, and a summary's Markdown as headings, bullets and paragraphs.
#pragma once

#include "app/transcripts/Transcript.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovik {

struct TranscriptSentence {
    double start = 0;
    double end = 0;
    std::string text;
    bool operator==(const TranscriptSentence&) const = default;
};

struct TranscriptTurn {
    int id = 0;               // position in the transcript's list of turns
    std::string speaker;      // the label; the view applies names
    double start = 0;
    std::vector<TranscriptSentence> sentences;
    bool continued = false;   // a later piece of a segment split at the turn length
    bool operator==(const TranscriptTurn&) const = default;
};

struct SummaryBlock {
    enum class Kind { heading, bullet, paragraph };
    Kind kind = Kind::paragraph;
    std::string text;
    bool operator==(const SummaryBlock&) const = default;
};

namespace TranscriptDisplay {
// A sentence also ends at a pause longer than this.
inline constexpr double sentencePause = 0.8;
// A turn is closed once it spans this long.
inline constexpr double turnLength = 60;
// The playback position is looked ahead by this much when finding the active sentence.
inline constexpr double lookAhead = 0.05;
}  // namespace TranscriptDisplay

std::vector<TranscriptSentence> sentencesOfSegment(const Segment& segment);
std::vector<TranscriptTurn> displayTurns(const Transcript& transcript);
// (turn id, sentence index) of the last sentence starting at or before the position.
std::optional<std::pair<int, int>> activeSentence(double position, const std::vector<TranscriptTurn>& turns);

std::vector<SummaryBlock> summaryBlocks(const std::string& markdown);
std::optional<SummaryBlock> summaryBlock(const std::string& line);

}  // namespace tovik
