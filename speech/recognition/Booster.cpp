/*
 * Builds a character trie from the caller's phrases and scores tokens against it. make spells each
 * phrase with word marks and adds it below node 0, the root. advance walks a token's piece from
 * the lane's current nodes, and from the root when the piece starts a word, and returns the new
 * nodes with the largest bonus earned. resolve then turns the step's continued flag and the
 * previous word-end flag into a verdict on the boosted stretch. Nothing changes after make; the
 * match states stay with the caller.
 */
#include "speech/recognition/Booster.h"

#include "speech/runtime/platform/PlatformSupport.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tovik {
namespace {

constexpr char32_t wordMark = U'\u2581';

// Unicode scalars of UTF-8 text; ill-formed sequences become U+FFFD.
std::u32string scalars(const std::string& text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::u32string out;
    out.reserve(static_cast<size_t>(unicode.length()));
    // moveIndex32 steps over a surrogate pair as one scalar.
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        out.push_back(static_cast<char32_t>(unicode.char32At(i)));
    }
    return out;
}

std::u16string loweredNFC(const std::u32string& piece) {
    icu::UnicodeString text;
    for (char32_t c : piece) text.append(static_cast<UChar32>(c));
    // The root locale keeps the result independent of the host's language, as Turkish, for one,
    // lowers "I" differently. Composition follows because lowering can leave decomposed sequences;
    // if it fails, the lowered text is used as it is.
    text.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString normal = nfc->normalize(text, status);
        if (U_SUCCESS(status)) text = normal;
    }
    return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<size_t>(text.length()));
}

bool isPunctuation(char32_t c) { return std::u32string_view(U".,?!:;'").find(c) != std::u32string_view::npos; }

// The phrase's words joined as the model spells them: "▁New▁York"; empty without a word.
std::u32string phraseKey(const std::u32string& phrase) {
    std::u32string key;
    bool inWord = false;
    // Runs of white space count as one break and the ends are ignored, so "  New  York " also
    // gives "▁New▁York".
    for (char32_t c : phrase) {
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
            inWord = false;
            continue;
        }
        if (!inWord) key.push_back(wordMark);
        inWord = true;
        key.push_back(c);
    }
    return key;
}

}  // namespace

std::optional<Booster> Booster::make(const std::vector<std::string>& vocabulary, const std::vector<std::string>& pieces,
                                     float startBonus, float continueBonus, float partialBonus, float margin) {
    Booster booster;
    // Node 0 is the root; children_ and terminal_ grow together and share the node index.
    booster.children_.emplace_back();
    booster.terminal_.push_back(false);
    booster.pieces_.reserve(pieces.size());
    booster.lowered_.reserve(pieces.size());
    for (const std::string& piece : pieces) {
        booster.pieces_.push_back(scalars(piece));
        booster.lowered_.push_back(loweredNFC(booster.pieces_.back()));
    }

    size_t counted = 0;
    const size_t considered = std::min(vocabulary.size(), maxPhrases);
    for (size_t p = 0; p < considered; ++p) {
        const std::u32string phrase = scalars(nfcNormalized(vocabulary[p]));
        // Counted in scalars after NFC and before white space is collapsed. A phrase skipped here
        // still uses one of the maxPhrases places.
        if (phrase.size() > maxPhraseScalars) continue;
        const std::u32string key = phraseKey(phrase);
        if (key.empty()) continue;
        int32_t node = 0;
        for (char32_t c : key) {
            auto& edges = booster.children_[static_cast<size_t>(node)];
            const auto found = edges.find(c);
            if (found != edges.end()) {
                node = found->second;
                continue;
            }
            const auto added = static_cast<int32_t>(booster.children_.size());
            // The edge is added before children_ grows, because growing may move the maps and
            // leave `edges` dangling. "New York" makes 9 nodes below the root; "New Jersey" then
            // shares the 5 of "▁New▁" and adds 6.
            edges.emplace(c, added);
            booster.children_.emplace_back();
            booster.terminal_.push_back(false);
            node = added;
        }
        booster.terminal_[static_cast<size_t>(node)] = true;
        ++counted;
    }
    if (counted == 0) return std::nullopt;
    booster.startBonus_ = startBonus;
    booster.continueBonus_ = continueBonus;
    booster.partialBonus_ = partialBonus;
    booster.margin_ = margin;
    return booster;
}

std::optional<Booster> Booster::make(const std::vector<std::string>& vocabulary, const std::vector<std::string>& pieces) {
    return make(vocabulary, pieces, 2.5f, 4.0f, 4.0f, 6.0f);
}

// An upper bound on any step's bonus, which chooseBoosted relies on to skip tokens. It holds
// because advance takes the largest bonus and never adds them up.
float Booster::maxBonus() const { return std::max({startBonus_, continueBonus_, partialBonus_}); }

// A phrase completed by a single token earns the start bonus and does not count as continued; one
// begun by earlier tokens earns the continue bonus.
void Booster::judgeTerminal(bool fromRoot, BoostStep& step) const {
    if (fromRoot) {
        step.bonus = std::max(step.bonus, startBonus_);
    } else {
        step.bonus = std::max(step.bonus, continueBonus_);
        step.continued = true;
    }
    step.atWordEnd = true;
}

BoostStep Booster::advance(std::span<const int32_t> states, int64_t token, int64_t best) const {
    BoostStep step;
    if (token < 0 || token >= static_cast<int64_t>(pieces_.size())) return step;
    const std::u32string& piece = pieces_[static_cast<size_t>(token)];
    const bool startsWord = !piece.empty() && piece.front() == wordMark;
    // Without a match under way only a piece that starts a word can begin one.
    if (states.empty() && !startsWord) return step;

    const auto walkFrom = [&](int32_t start) {
        int32_t node = start;
        size_t matched = 0;
        int letters = 0;
        for (; matched < piece.size(); ++matched) {
            const auto& edges = children_[static_cast<size_t>(node)];
            const auto found = edges.find(piece[matched]);
            if (found == edges.end()) break;
            node = found->second;
            if (piece[matched] != wordMark) ++letters;
        }
        const bool fromRoot = start == 0;
        const bool terminal = terminal_[static_cast<size_t>(node)];
        if (matched == piece.size()) {
            step.states.push_back(node);
            // Tested before the word-mark edge, so with both "New" and "New York" as phrases
            // "▁New" earns the start bonus. With "New York" alone it earns nothing but is kept as
            // a match at a word end, and "▁York" then earns the continue bonus.
            if (terminal) {
                judgeTerminal(fromRoot, step);
            } else if (children_[static_cast<size_t>(node)].contains(wordMark)) {
                if (!fromRoot) {
                    step.bonus = std::max(step.bonus, continueBonus_);
                    step.continued = true;
                }
                step.atWordEnd = true;
            } else if (!fromRoot) {
                step.bonus = std::max(step.bonus, partialBonus_);
                step.continued = true;
            } else if (letters >= 2 && !isCaseVariant(token, best)) {
                // An opening fragment needs two letters: for "New York", "▁N" earns nothing and
                // "▁Ne" the partial bonus, unless the best token is "▁ne", which differs only in
                // case.
                step.bonus = std::max(step.bonus, partialBonus_);
            }
        } else if (matched > 0 && terminal &&
                   std::all_of(piece.begin() + static_cast<ptrdiff_t>(matched), piece.end(), isPunctuation)) {
            // A phrase completed with punctuation attached: judged as completed, not kept as a match.
            judgeTerminal(fromRoot, step);
        }
    };
    for (int32_t s : states) walkFrom(s);
    // A word start may continue a phrase and begin another at once, so the root is tried besides
    // the current nodes.
    if (startsWord) walkFrom(0);
    return step;
}

BoostVerdict Booster::resolve(int64_t token, bool continued, bool atWordEnd) const {
    const bool known = token >= 0 && token < static_cast<int64_t>(pieces_.size());
    const std::u32string* piece = known ? &pieces_[static_cast<size_t>(token)] : nullptr;
    // A new word settles the stretch even when it continues the phrase: after "▁New", "▁York"
    // commits; after "▁Ne" it rolls back.
    if (piece && !piece->empty() && piece->front() == wordMark) {
        return atWordEnd ? BoostVerdict::commit : BoostVerdict::rollBack;
    }
    // Comes before the punctuation test so that an apostrophe inside a phrase such as "O'Neil"
    // keeps the match going.
    if (continued) return BoostVerdict::keep;
    if (startsWordOrIsPunctuation(token)) return atWordEnd ? BoostVerdict::commit : BoostVerdict::rollBack;
    // More letters off the phrase make another word: "er" after "▁New" rolls back although "New"
    // was a word end.
    return BoostVerdict::rollBack;
}

bool Booster::startsWordOrIsPunctuation(int64_t token) const {
    if (token < 0 || token >= static_cast<int64_t>(pieces_.size())) return false;
    const std::u32string& piece = pieces_[static_cast<size_t>(token)];
    // Needed because all_of is true for an empty range and front() has no meaning there.
    if (piece.empty()) return false;
    return piece.front() == wordMark || std::all_of(piece.begin(), piece.end(), isPunctuation);
}

bool Booster::isCaseVariant(int64_t token, int64_t other) const {
    const auto count = static_cast<int64_t>(pieces_.size());
    // A token is not its own variant, so the best token can still earn the partial bonus in
    // advance.
    if (token < 0 || other < 0 || token >= count || other >= count || token == other) return false;
    return lowered_[static_cast<size_t>(token)] == lowered_[static_cast<size_t>(other)];
}

}  // namespace tovik
