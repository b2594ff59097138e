// The vocabulary booster: a character trie of the phrases a caller wants the recogniser to
// prefer, spelled in the model's word pieces ("▁" starts a word), which scores how far a token
// carries a lane's match and judges a boosted stretch when the lane emits its next token.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovik {

// What one token does to a lane's match.
struct BoostStep {
    std::vector<int32_t> states;  // the trie nodes the match reaches
    bool continued = false;       // the token carried a match begun by earlier tokens
    bool atWordEnd = false;       // the token ended a word of a phrase
    float bonus = 0;
};

enum class BoostVerdict { keep = 0, commit = 1, rollBack = 2 };

class Booster {
public:
    // Phrases are normalised to NFC; at most maxPhrases are read, and a phrase longer than
    // maxPhraseScalars is left out, so that a caller's list cannot make the trie unbounded.
    static constexpr size_t maxPhrases = 1000;
    static constexpr size_t maxPhraseScalars = 200;

    // None when no phrase holds a word. `pieces` are the model's token texts, index = token id.
    static std::optional<Booster> make(const std::vector<std::string>& vocabulary,
                                       const std::vector<std::string>& pieces, float startBonus,
                                       float continueBonus, float partialBonus, float margin);
    // With the bonuses every caller in this system uses: 2.5, 4.0, 4.0 and a margin of 6.0.
    static std::optional<Booster> make(const std::vector<std::string>& vocabulary,
                                       const std::vector<std::string>& pieces);

    // `token` and `best` are never negative.
    BoostStep advance(std::span<const int32_t> states, int64_t token, int64_t best) const;
    BoostVerdict resolve(int64_t token, bool continued, bool atWordEnd) const;
    bool startsWordOrIsPunctuation(int64_t token) const;
    // Both ids valid and different, their pieces equal once lower-cased.
    bool isCaseVariant(int64_t token, int64_t other) const;

    float startBonus() const { return startBonus_; }
    float continueBonus() const { return continueBonus_; }
    float partialBonus() const { return partialBonus_; }
    float margin() const { return margin_; }
    float maxBonus() const;
    size_t nodeCount() const { return terminal_.size(); }

private:
    Booster() = default;
    void judgeTerminal(bool fromRoot, BoostStep& step) const;

    float startBonus_ = 0;
    float continueBonus_ = 0;
    float partialBonus_ = 0;
    float margin_ = 0;
    std::vector<std::unordered_map<char32_t, int32_t>> children_;
    std::vector<bool> terminal_;
    std::vector<std::u32string> pieces_;
    std::vector<std::u16string> lowered_;  // each piece lower-cased and in NFC, for case variants
};

}  // namespace tovik
