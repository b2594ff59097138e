// The phrase trie and its bonuses over a small set of word pieces.
#include "speech/recognition/Booster.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

// Token ids are the indexes.
const std::vector<std::string> kBoostPieces{
    "\u2581New", "\u2581York", "\u2581Oslo", "\u2581Os", "\u2581OS", "\u2581O", "o.",  "\u2581the",
    ",",         "ing",        ".",          "\u2581Osl", "",        "\u2581Zo\u00e9", "\u2581x"};
enum : int64_t { New, York, Oslo, Os, OS, O, oDot, the, comma, ing, dot, Osl, empty, Zoe, x };
constexpr int64_t kOther = the;  // a best token unrelated to any phrase

Booster make(const std::vector<std::string>& phrases) {
    auto booster = Booster::make(phrases, kBoostPieces);
    EXPECT_TRUE(booster);
    return *booster;
}

TEST(Booster, AVocabularyWithoutWordsGivesNoBooster) {
    EXPECT_FALSE(Booster::make({}, kBoostPieces));
    EXPECT_FALSE(Booster::make({"", "  \t", "\u3000\n"}, kBoostPieces));
    EXPECT_TRUE(Booster::make({"", " Oslo "}, kBoostPieces));
}

TEST(Booster, TwoWordPhraseContinuesAcrossItsWordsAndKeepsLetterCase) {
    const Booster booster = make({"New York"});
    // An empty state list means that no phrase is under way. New finishes the first word but not
    // the phrase, so it earns nothing yet and leaves one state for York to continue from.
    const BoostStep first = booster.advance({}, New, kOther);
    EXPECT_EQ(first.bonus, 0.0f);
    EXPECT_TRUE(first.atWordEnd);
    EXPECT_FALSE(first.continued);
    ASSERT_EQ(first.states.size(), 1u);

    const BoostStep second = booster.advance(first.states, York, kOther);
    EXPECT_EQ(second.bonus, 4.0f);
    EXPECT_TRUE(second.continued);
    EXPECT_TRUE(second.atWordEnd);

    const Booster lower = make({"new york"});
    const BoostStep unmatched = lower.advance({}, New, kOther);
    // The piece has a capital N and the phrase a small one, so not even a state is kept.
    EXPECT_EQ(unmatched.bonus, 0.0f);
    EXPECT_TRUE(unmatched.states.empty());
}

TEST(Booster, OneWordPhraseBonusesFollowTheTable) {
    const Booster booster = make({"Oslo"});
    struct Case {
        int64_t token, best;
        float bonus;
        bool continued, atWordEnd;
    };
    for (const Case& c : std::vector<Case>{
             {Oslo, kOther, 2.5f, false, true},  // the whole phrase from the start of a word
             {Os, kOther, 4.0f, false, false},   // two letters into the word
             {Os, OS, 0.0f, false, false},       // the best differs only in letter case
             {Os, Os, 4.0f, false, false},       // the best itself is no case variant of itself
             {O, kOther, 0.0f, false, false},    // one letter is not enough
             {x, kOther, 0.0f, false, false},
         }) {
        // With no earlier states continued stays false, even for Oslo, which completes the phrase
        // in one token. The bonus also depends on the best token: Os earns 4.0 against an
        // unrelated best but nothing against OS, as boosting must not overrule the model's choice
        // of letter case.
        const BoostStep step = booster.advance({}, c.token, c.best);
        EXPECT_EQ(step.bonus, c.bonus) << kBoostPieces[static_cast<size_t>(c.token)] << " best " << c.best;
        EXPECT_EQ(step.continued, c.continued) << c.token;
        EXPECT_EQ(step.atWordEnd, c.atWordEnd) << c.token;
    }
}

TEST(Booster, PunctuationAfterTheLastLetterCompletesThePhraseWithoutKeepingTheNode) {
    const Booster booster = make({"Oslo"});
    const BoostStep osl = booster.advance({}, Osl, kOther);
    ASSERT_EQ(osl.states.size(), 1u);
    // The o supplies the missing last letter and the full stop closes the word, so one token both
    // continues and completes the phrase. No state remains, and the next token starts afresh.
    const BoostStep completed = booster.advance(osl.states, oDot, kOther);
    EXPECT_EQ(completed.bonus, 4.0f);
    EXPECT_TRUE(completed.continued);
    EXPECT_TRUE(completed.atWordEnd);
    EXPECT_TRUE(completed.states.empty());

    const BoostStep whole = booster.advance({}, Oslo, kOther);
    // Oslo was already complete, so a full stop on its own adds no letter of the phrase. It gets
    // no bonus and ends the match.
    const BoostStep lone = booster.advance(whole.states, dot, kOther);
    EXPECT_EQ(lone.bonus, 0.0f);
    EXPECT_FALSE(lone.atWordEnd);
    EXPECT_TRUE(lone.states.empty());
}

TEST(Booster, AnEmptyPieceMatchesAtEveryNodeOfTheMatch) {
    const Booster booster = make({"Oslo"});
    const BoostStep osl = booster.advance({}, Osl, kOther);
    const BoostStep step = booster.advance(osl.states, empty, kOther);
    // An empty piece uses up no letters, so the match stays where it was, yet it still counts as
    // continuing and earns the bonus.
    EXPECT_EQ(step.states, osl.states);
    EXPECT_EQ(step.bonus, 4.0f);
    EXPECT_TRUE(step.continued);
}

TEST(Booster, VerdictsOnTheTokenAfterABoostedChoice) {
    const Booster booster = make({"Oslo"});
    // One past the last piece. Such an id must be treated as matching nothing, without looking up
    // its text.
    const int64_t beyond = static_cast<int64_t>(kBoostPieces.size());
    EXPECT_EQ(booster.advance({}, beyond, kOther).bonus, 0.0f);
    EXPECT_TRUE(booster.advance({}, beyond, kOther).states.empty());
    struct Case {
        int64_t token;
        bool continued, atWordEnd;
        BoostVerdict verdict;
    };
    // A token that opens a new word or is punctuation commits the boosted choice if the phrase
    // stood at a word end, and rolls it back in the unfinished cases here. Other tokens keep the
    // choice while the phrase continues. Otherwise they roll it back even at a word end: ing after
    // Oslo would make a longer, different word.
    for (const Case& c : std::vector<Case>{
             {beyond, true, false, BoostVerdict::keep},
             {beyond, false, true, BoostVerdict::rollBack},
             {the, false, true, BoostVerdict::commit},
             {the, true, false, BoostVerdict::rollBack},  // a new word before the phrase word ended
             {comma, false, true, BoostVerdict::commit},
             {comma, false, false, BoostVerdict::rollBack},
             {ing, false, true, BoostVerdict::rollBack},
             {ing, true, false, BoostVerdict::keep},
             {empty, false, true, BoostVerdict::rollBack},
         }) {
        EXPECT_EQ(booster.resolve(c.token, c.continued, c.atWordEnd), c.verdict)
            << c.token << " continued " << c.continued << " atWordEnd " << c.atWordEnd;
    }
    EXPECT_TRUE(booster.startsWordOrIsPunctuation(the));
    EXPECT_TRUE(booster.startsWordOrIsPunctuation(comma));
    EXPECT_FALSE(booster.startsWordOrIsPunctuation(ing));
    EXPECT_FALSE(booster.startsWordOrIsPunctuation(empty));
    EXPECT_TRUE(booster.isCaseVariant(Os, OS));
    EXPECT_FALSE(booster.isCaseVariant(Os, Os));
    // Ids below and above the vocabulary simply answer false.
    EXPECT_FALSE(booster.isCaseVariant(Os, -1));
    EXPECT_FALSE(booster.isCaseVariant(Os, beyond));
}

TEST(Booster, PhrasesAreNormalisedAndBoundedInCountAndLength) {
    // A decomposed é in the phrase matches the model's precomposed piece.
    EXPECT_EQ(make({"Zoe\u0301"}).advance({}, Zoe, kOther).bonus, 2.5f);

    // The fillers are identical, yet each counts towards the limit, so Oslo falls just outside it
    // and earns no bonus.
    std::vector<std::string> many(Booster::maxPhrases, "filler");
    many.push_back("Oslo");
    EXPECT_EQ(make(many).advance({}, Oslo, kOther).bonus, 0.0f);

    // The five characters of "Oslo " push the phrase over the limit. It is dropped whole: had it
    // been cut to length, a booster would exist.
    const std::string tooLong = "Oslo " + std::string(Booster::maxPhraseScalars, 'a');
    EXPECT_FALSE(Booster::make({tooLong}, kBoostPieces));
    // A phrase that is too long does not stop the next one from being used, and Oslo earns the
    // usual 2.5 for a whole phrase.
    EXPECT_EQ(make({tooLong, "Oslo"}).advance({}, Oslo, kOther).bonus, 2.5f);
}

}  // namespace
}  // namespace tovik
