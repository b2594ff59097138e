/*
 * Checks the steps between a stored transcript and what is shown of it: words are joined into
 * sentences, sentences into turns of limited length, a play position picks the sentence being
 * spoken, and the lines of a summary become typed blocks. Each test calls free functions on values
 * made by hand, so no state is shared and the tests can run in any order.
 */
#include "app/transcripts/TranscriptDisplay.h"

#include <gtest/gtest.h>

using namespace tovik;

namespace {

Segment segment(const std::string& speaker, std::vector<TimedWord> words) {
    return Segment{speaker, std::nullopt, std::move(words), std::nullopt};
}

std::vector<std::string> texts(const std::vector<TranscriptSentence>& sentences) {
    std::vector<std::string> out;
    for (const auto& s : sentences) out.push_back(s.text);
    return out;
}

// One sentence of `seconds` length every `seconds`, from `from`, each ending with a full stop.
std::vector<TimedWord> sentenceWords(double from, int count, double seconds) {
    std::vector<TimedWord> words;
    for (int i = 0; i < count; ++i) words.push_back({"zin.", from + i * seconds, from + (i + 1) * seconds});
    return words;
}

}  // namespace

TEST(Sentences, EndAtMarksAndAtPausesLongerThanTheLimit) {
    using Words = std::vector<TimedWord>;
    // A gap of 0.9 s between "een" and "twee" splits them, one of 0.8 s does not. The mark has to
    // be the last character of the word: "echt?)" ends in a bracket and so does not close its
    // sentence.
    const std::pair<Words, std::vector<std::string>> cases[] = {
        {{{"Ja.", 0, 0.5}, {"Nee", 0.6, 1}}, {"Ja.", "Nee"}},
        {{{"een", 0, 1}, {"twee", 1.9, 2}}, {"een", "twee"}},
        {{{"een", 0, 1}, {"twee", 1.8, 2}}, {"een twee"}},
        {{{"echt?)", 0, 1}, {"ja", 1.1, 2}}, {"echt?) ja"}},
        {{{"nou…", 0, 1}, {"ja!", 1.1, 2}, {"oké", 2.1, 3}}, {"nou…", "ja!", "oké"}},
        {{}, {}},
    };
    for (const auto& [words, expected] : cases) EXPECT_EQ(texts(sentencesOfSegment(segment("", words))), expected);
    // The words overlap: the second ends at 3.2, before the first one's 3.5. The sentence ends at
    // the latest end, not at that of its last word.
    const auto sentences = sentencesOfSegment(segment("", {{"a", 2, 3.5}, {"b.", 3, 3.2}}));
    EXPECT_EQ(sentences, (std::vector<TranscriptSentence>{{2, 3.5, "a b."}}));
}

TEST(Turns, SegmentsSplitIntoPiecesOfAtLeastSixtySeconds) {
    Transcript t;
    // 150 s of 10 s sentences, then another speaker; two segments of "Ik" merge first.
    std::vector<TimedWord> first = sentenceWords(0, 8, 10);
    std::vector<TimedWord> rest = sentenceWords(80, 7, 10);
    t.segments = {segment("Ik", first), segment("Ik", rest), segment("", {}), segment("X", {{"lang.", 200, 270}, {"kort.", 270, 271}})};
    const auto turns = displayTurns(t);
    ASSERT_EQ(turns.size(), 5u);
    EXPECT_EQ(turns[0].start, 0);
    // Six sentences of 10 s reach 60 s and close the piece. The fifteen merged ones give 6, 6 and
    // 3; the last piece stays short because the speaker has no more.
    EXPECT_EQ(turns[0].sentences.size(), 6u);
    EXPECT_FALSE(turns[0].continued);
    EXPECT_EQ(turns[1].start, 60);
    EXPECT_TRUE(turns[1].continued);
    EXPECT_EQ(turns[2].start, 120);
    EXPECT_EQ(turns[2].sentences.size(), 3u);
    EXPECT_TRUE(turns[2].continued);
    // A sentence longer than 60 s is a turn of its own; a segment without words gives none.
    EXPECT_EQ(turns[3].speaker, "X");
    EXPECT_EQ(turns[3].sentences.size(), 1u);
    EXPECT_FALSE(turns[3].continued);
    EXPECT_EQ(turns[4].sentences[0].text, "kort.");
    // Ids count on across speakers and equal the index in the list.
    for (size_t i = 0; i < turns.size(); ++i) EXPECT_EQ(turns[i].id, static_cast<int>(i));
}

TEST(ActiveSentence, LooksAheadAndStopsAtTheFirstLaterTurn) {
    const std::vector<TranscriptTurn> turns = {
        {0, "A", 5, {{5, 6, "a"}, {10, 11, "b"}}, false},
        {1, "B", 20, {{20, 21, "c"}}, false},
        {2, "C", 30, {{15, 16, "out of order"}}, false},
    };
    using Answer = std::optional<std::pair<int, int>>;
    // A sentence counts slightly before it starts: 4.95 already finds the one at 5, 4.9 does not.
    // At 25 the search stops at turn C, which starts at 30, although its sentence claims 15; at 40
    // that turn has begun and its sentence is found.
    const std::pair<double, Answer> cases[] = {
        {4.9, std::nullopt}, {4.95, Answer({0, 0})}, {9.96, Answer({0, 1})}, {19.9, Answer({0, 1})},
        {25, Answer({1, 0})}, {40, Answer({2, 0})},
    };
    for (const auto& [position, answer] : cases) EXPECT_EQ(activeSentence(position, turns), answer) << position;
    EXPECT_EQ(activeSentence(100, {}), std::nullopt);
}

TEST(SummaryBlocks, LinesBecomeHeadingsBulletsAndParagraphs) {
    using Kind = SummaryBlock::Kind;
    // A bullet sign needs a space after it, so "-woord" and "---" stay paragraphs, and so does
    // "**vet**". Markup inside a line is kept as it is, and a line of only white space gives no
    // block.
    const std::pair<const char*, std::optional<SummaryBlock>> cases[] = {
        {"### Besluiten", SummaryBlock{Kind::heading, "Besluiten"}},
        {"#", SummaryBlock{Kind::heading, ""}},
        {"   - punt een ", SummaryBlock{Kind::bullet, "punt een"}},
        {"* punt", SummaryBlock{Kind::bullet, "punt"}},
        {"• punt", SummaryBlock{Kind::bullet, "punt"}},
        {"-woord", SummaryBlock{Kind::paragraph, "-woord"}},
        {"**vet**", SummaryBlock{Kind::paragraph, "**vet**"}},
        {"1. genummerd", SummaryBlock{Kind::paragraph, "1. genummerd"}},
        {"---", SummaryBlock{Kind::paragraph, "---"}},
        {" \t ", std::nullopt},
    };
    for (const auto& [line, block] : cases) EXPECT_EQ(summaryBlock(line), block) << line;
    EXPECT_EQ(summaryBlocks("# Kop\n\n- a\n   \ntekst"),
              (std::vector<SummaryBlock>{{Kind::heading, "Kop"}, {Kind::bullet, "a"}, {Kind::paragraph, "tekst"}}));
}
