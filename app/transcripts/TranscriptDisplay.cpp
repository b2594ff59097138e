/*
 * Groups words into sentences and sentences into speaker turns of limited length, after
 * neighbouring segments of one speaker are merged. The playback position is then looked up in that
 * list of turns, giving a turn id and a sentence index. Separately, a summary's Markdown is split
 * line by line into typed blocks.
 */
#include "app/transcripts/TranscriptDisplay.h"

#include "app/transcripts/TranscriptDocuments.h"

#include <algorithm>

namespace tovik {
namespace {

// Only the very end of the word counts: "3." ends a sentence, "3.5" does not. The last mark is the
// ellipsis character as its three UTF-8 bytes.
bool endsSentence(const std::string& text) {
    for (const char* mark : {".", "?", "!", "\xE2\x80\xA6"}) {
        if (text.ends_with(mark)) return true;
    }
    return false;
}

// Builds a Segment so that a sentence gets its start, end and text by the same rules. The clear is
// needed because a moved-from vector has no guaranteed contents and the caller goes on filling it.
TranscriptSentence closeSentence(std::vector<TimedWord>& pending) {
    Segment words{{}, std::nullopt, std::move(pending), std::nullopt};
    pending.clear();
    return TranscriptSentence{words.start(), words.end(), words.text()};
}

std::string trimmedSpacesAndTabs(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<TranscriptSentence> sentencesOfSegment(const Segment& segment) {
    std::vector<TranscriptSentence> sentences;
    std::vector<TimedWord> pending;
    const auto& words = segment.words;
    for (size_t i = 0; i < words.size(); ++i) {
        pending.push_back(words[i]);
        // The last word has no next word to measure against. A word ending at 3.0 before one
        // starting at 4.0 leaves 1.0, more than 0.8, so the sentence closes without a mark.
        const bool pauseFollows = i + 1 < words.size() && words[i + 1].start - words[i].end > TranscriptDisplay::sentencePause;
        if (endsSentence(words[i].text) || pauseFollows) sentences.push_back(closeSentence(pending));
    }
    if (!pending.empty()) sentences.push_back(closeSentence(pending));
    return sentences;
}

std::vector<TranscriptTurn> displayTurns(const Transcript& transcript) {
    std::vector<TranscriptTurn> turns;
    for (const auto& segment : mergedSegments(transcript.segments)) {
        const double segmentStart = segment.start();
        std::vector<TranscriptSentence> piece;
        auto emit = [&] {
            TranscriptTurn turn;
            turn.id = static_cast<int>(turns.size());
            turn.speaker = segment.speaker;
            turn.start = piece.front().start;
            turn.continued = segmentStart < turn.start;
            turn.sentences = std::move(piece);
            piece.clear();
            turns.push_back(std::move(turn));
        };
        for (auto& sentence : sentencesOfSegment(segment)) {
            piece.push_back(std::move(sentence));
            // Tested after a whole sentence is added, so a turn can run over: sentences at 0-25,
            // 25-50 and 50-70 form one turn of 70 seconds.
            if (piece.back().end - piece.front().start >= TranscriptDisplay::turnLength) emit();
        }
        if (!piece.empty()) emit();
    }
    return turns;
}

// Expects turns in time order, as the search stops at the first one that starts later. Ends are
// not looked at, so a sentence stays active through the silence after it; before the first
// sentence there is no answer.
std::optional<std::pair<int, int>> activeSentence(double position, const std::vector<TranscriptTurn>& turns) {
    const double x = position + TranscriptDisplay::lookAhead;
    std::optional<std::pair<int, int>> answer;
    for (const auto& turn : turns) {
        if (!(turn.start <= x)) break;
        for (size_t i = 0; i < turn.sentences.size(); ++i) {
            if (turn.sentences[i].start <= x) answer = std::make_pair(turn.id, static_cast<int>(i));
        }
    }
    return answer;
}

std::vector<SummaryBlock> summaryBlocks(const std::string& markdown) {
    std::vector<SummaryBlock> blocks;
    size_t from = 0;
    while (from <= markdown.size()) {
        size_t at = markdown.find('\n', from);
        if (at == std::string::npos) at = markdown.size();
        const std::string line = markdown.substr(from, at - from);
        if (!line.empty()) {
            if (auto block = summaryBlock(line)) blocks.push_back(std::move(*block));
        }
        from = at + 1;
    }
    return blocks;
}

std::optional<SummaryBlock> summaryBlock(const std::string& line) {
    const std::string trimmed = trimmedSpacesAndTabs(line);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.front() == '#') {
        // Heading levels are not kept, and a line of only "#" gives a heading with empty text.
        const size_t text = trimmed.find_first_not_of('#');
        return SummaryBlock{SummaryBlock::Kind::heading, text == std::string::npos ? "" : trimmedSpacesAndTabs(trimmed.substr(text))};
    }
    for (const char* marker : {"- ", "* ", "\xE2\x80\xA2 "}) {
        if (trimmed.starts_with(marker)) {
            return SummaryBlock{SummaryBlock::Kind::bullet, trimmedSpacesAndTabs(trimmed.substr(std::string(marker).size()))};
        }
    }
    return SummaryBlock{SummaryBlock::Kind::paragraph, trimmed};
}

}  // namespace tovik
