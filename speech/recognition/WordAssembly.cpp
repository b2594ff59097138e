/*
 * Builds timed words from token ids, tightens their ends by signal energy, and merges the word
 * lists of overlapping windows. mergeAtCut looks for a run of words that both lists share near the
 * cut and hands the two remaining halves to joinAtSeam, which settles the last word of one against
 * the first of the other. Words are compared by wordKey, so case and punctuation do not hinder a
 * match. Two final passes put starts in order and limit times to the length of the audio.
 */
#include "speech/recognition/WordAssembly.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tovik {
namespace {

const std::string kWordMark = "\xE2\x96\x81";  // U+2581

bool isSpecial(const std::string& piece) {
    return !piece.empty() && piece.front() == '<' && piece.back() == '>';
}

// Walks bytes rather than characters: the mark is three bytes long and is skipped as a whole, and
// the other bytes are copied unchanged.
std::string withoutWordMarks(const std::string& piece) {
    std::string out;
    out.reserve(piece.size());
    for (size_t i = 0; i < piece.size();) {
        if (piece.compare(i, kWordMark.size(), kWordMark) == 0) {
            i += kWordMark.size();
        } else {
            out.push_back(piece[i++]);
        }
    }
    return out;
}

bool startsLowerCase(const std::string& text) {
    if (text.empty()) return false;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    return u_hasBinaryProperty(unicode.char32At(0), UCHAR_LOWERCASE);
}

bool endsWithSentenceMark(const std::string& text) {
    return !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
}

}  // namespace

// "Don't," and "don't" both give "don't". Text made of punctuation alone gives an empty key.
std::string wordKey(const std::string& text) {
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < folded.length();) {
        UChar32 c = folded.char32At(i);
        // A character outside the basic plane takes two UTF-16 units, so the index moves by the
        // character's own length.
        i += U16_LENGTH(c);
        const uint32_t category = U_GET_GC_MASK(c);
        if (c == 0x27 || (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) kept.append(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

std::vector<Word> assembleWords(std::span<const int64_t> tokens, std::span<const int64_t> frames,
                                std::span<const int64_t> ends, const std::vector<std::string>& vocabulary,
                                double secondsPerFrame, double offset) {
    std::vector<Word> words;
    std::string text;
    int64_t startFrame = 0;
    // Carried over from word to word and not reset, so ends do not decrease along the list.
    int64_t maxEnd = 0;
    auto emit = [&] {
        const double start = offset + secondsPerFrame * static_cast<double>(startFrame);
        const double end = std::max(start, offset + secondsPerFrame * static_cast<double>(maxEnd));
        words.emplace_back(std::move(text), start, end);
        // A moved-from string has an unspecified value; it must be empty here because an empty
        // `text` is what marks the start of a new word.
        text.clear();
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const int64_t token = tokens[i];
        if (token < 0 || static_cast<uint64_t>(token) >= vocabulary.size()) continue;
        const std::string& piece = vocabulary[static_cast<size_t>(token)];
        if (isSpecial(piece)) continue;
        if (piece.starts_with(kWordMark) && !text.empty()) emit();
        // A piece that is nothing but the mark leaves `text` empty, so the start is taken again
        // from the next piece. With 0.08 seconds per frame and an offset of 10, a word starting at
        // frame 3 starts at 10.24.
        if (text.empty()) startFrame = i < frames.size() ? frames[i] : 0;
        if (i < ends.size()) maxEnd = std::max(maxEnd, ends[i]);
        text += withoutWordMarks(piece);
    }
    if (!text.empty()) emit();
    return words;
}

std::vector<Word> refineWordEnds(std::vector<Word> words, std::span<const float> samples, double offset,
                                 double sampleRate, double frameSeconds) {
    if (words.empty() || samples.empty()) return words;
    int64_t frameLength = static_cast<int64_t>(std::trunc(sampleRate * frameSeconds));
    // A length of at least one sample keeps the loops below moving forward.
    if (frameLength < 2) frameLength = 1;
    const auto count = static_cast<int64_t>(samples.size());
    for (Word& word : words) {
        const double startPosition = std::trunc(sampleRate * (word.start - offset));
        const double endPosition = std::trunc(sampleRate * (word.end - offset));
        // Compared as doubles first so that no out-of-range time is converted to an integer.
        if (!(startPosition >= 0 && startPosition < endPosition && endPosition <= static_cast<double>(count))) {
            continue;
        }
        const auto s = static_cast<int64_t>(startPosition);
        const auto e = static_cast<int64_t>(endPosition);
        // Mean square of the frame at `first`, which may run past the word's end but is cut at the
        // end of the samples and then divided by its real length.
        auto energyAt = [&](int64_t first) {
            const int64_t last = std::min(first + frameLength, count);
            if (first >= last) return 0.0f;
            float sum = 0;
            for (int64_t i = first; i < last; ++i) sum += samples[static_cast<size_t>(i)] * samples[static_cast<size_t>(i)];
            return sum / static_cast<float>(last - first);
        };
        float loudest = 0;
        for (int64_t first = s; first < e; first += frameLength) loudest = std::max(loudest, energyAt(first));
        // A silent word has no loudest frame to measure against and keeps its end.
        if (loudest <= 0) continue;
        const float threshold = 0.05f * loudest;
        int64_t lastLoud = s;
        for (int64_t first = s; first < e; first += frameLength) {
            if (energyAt(first) >= threshold) lastLoud = first;
        }
        // The end is that of the last loud frame: at 16000 Hz, a frame of 320 samples at 4800 ends
        // 0.32 seconds after `offset`.
        const double refined = offset + static_cast<double>(lastLoud + frameLength) / sampleRate;
        // The end can move earlier but not later, and not before the word's start.
        word.end = std::max(word.start, std::min(refined, word.end));
    }
    return words;
}

std::vector<Word> joinAtSeam(std::vector<Word> earlier, std::vector<Word> later) {
    if (earlier.empty() || later.empty()) {
        earlier.insert(earlier.end(), later.begin(), later.end());
        return earlier;
    }
    Word& last = earlier.back();
    const Word& first = later.front();
    // Equal keys mean one word heard twice if the spelling differs or the times overlap. The same
    // spelling without overlap is kept as a real repetition: "very" ending at 5.0 and "very"
    // starting at 5.1 both stay.
    if (wordKey(last.text) == wordKey(first.text) && (last.text != first.text || first.start < last.end)) {
        later.erase(later.begin());
    }
    // Reads the front of `later` again, since the erase above invalidates `first`. A lower-case
    // continuation shows that the sentence did not end at the seam, so one closing mark is
    // removed: "end." before "of" becomes "end".
    if (!later.empty() && startsLowerCase(later.front().text) && endsWithSentenceMark(last.text)) {
        last.text.pop_back();
        last.end = std::max(last.end, last.start);
    }
    earlier.insert(earlier.end(), later.begin(), later.end());
    return earlier;
}

std::vector<Word> mergeAtCut(const std::vector<Word>& earlier, const std::vector<Word>& later, double cut,
                             double span) {
    if (earlier.empty() || later.empty()) {
        std::vector<Word> out = earlier;
        out.insert(out.end(), later.begin(), later.end());
        return out;
    }
    // With starts in ascending order this is a suffix of `earlier`, and `head` below a prefix of
    // `later`.
    std::vector<size_t> tail;  // positions in `earlier`
    for (size_t i = 0; i < earlier.size(); ++i) {
        if (earlier[i].start >= cut - span) tail.push_back(i);
    }
    std::vector<size_t> head;  // positions in `later`
    for (size_t i = 0; i < later.size(); ++i) {
        if (later[i].start < cut + span) head.push_back(i);
    }
    auto beforeCut = [&] {
        std::vector<Word> out;
        for (const Word& word : earlier) {
            if (word.start < cut) out.push_back(word);
        }
        return out;
    };
    auto fromCut = [&] {
        std::vector<Word> out;
        for (const Word& word : later) {
            if (word.start >= cut) out.push_back(word);
        }
        return out;
    };
    // Without words from both sides near the cut there is nothing to match, and the cut alone
    // decides: earlier words start before it, later ones at or after it.
    if (tail.empty() || head.empty()) {
        std::vector<Word> out = beforeCut();
        std::vector<Word> rest = fromCut();
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }
    std::vector<std::string> tailKeys, headKeys;
    for (size_t position : tail) tailKeys.push_back(wordKey(earlier[position].text));
    for (size_t position : head) headKeys.push_back(wordKey(later[position].text));

    size_t bestK = 0, bestN = 0, bestLength = 0;
    double bestDifference = std::numeric_limits<double>::infinity();
    // Tries every pair of starting points and counts how many words in a row agree in key and
    // start within one second of each other.
    for (size_t k = 0; k < tail.size(); ++k) {
        for (size_t n = 0; n < head.size(); ++n) {
            size_t length = 0;
            while (k + length < tail.size() && n + length < head.size()) {
                const Word& a = earlier[tail[k + length]];
                const Word& b = later[head[n + length]];
                if (!(std::abs(a.start - b.start) <= 1.0) || tailKeys[k + length] != headKeys[n + length]) break;
                ++length;
            }
            // A single matching word does not count as a shared run.
            if (length < 2) continue;
            const double difference = std::abs(earlier[tail[k]].start - later[head[n]].start);
            // The longest run wins; among equal lengths, the one whose first words start closest
            // together.
            if (length > bestLength || (length == bestLength && difference < bestDifference)) {
                bestK = k;
                bestN = n;
                bestLength = length;
                bestDifference = difference;
            }
        }
    }
    if (bestLength == 0) return joinAtSeam(beforeCut(), fromCut());

    const size_t p = tail[bestK];
    const size_t q = head[bestN];
    std::vector<Word> kept(earlier.begin(), earlier.begin() + static_cast<std::ptrdiff_t>(p));
    for (size_t i = 0; i < bestLength; ++i) kept.push_back(earlier[tail[bestK + i]]);
    // The run itself comes from `earlier` and `later` resumes behind it: A B C D merged with C D
    // E, matched on C D, gives A B C D and E.
    std::vector<Word> rest(later.begin() + static_cast<std::ptrdiff_t>(q + bestLength), later.end());
    return joinAtSeam(std::move(kept), std::move(rest));
}

std::vector<Word> repairWordTimes(std::vector<Word> words) {
    double running = std::numeric_limits<double>::lowest();
    for (Word& word : words) {
        running = std::max(running, word.start);
        // A start raised beyond the word's own end takes the end along: after a word starting at
        // 1.0, one at 0.8 to 0.9 becomes 1.0 to 1.0.
        if (running > word.end && running != word.start) word.end = running;
        word.start = running;
    }
    // Runs after the starts are in order, since it trims each end to the next start: 1.0 to 1.6
    // before a word at 1.4 becomes 1.0 to 1.4.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i + 1].start < words[i].end) words[i].end = std::max(words[i].start, words[i + 1].start);
    }
    return words;
}

// With a duration of 10, a word at 9.8 to 10.4 ends at 10, and one at 10.2 to 10.4 shrinks to 10
// to 10.
std::vector<Word> clampWords(std::vector<Word> words, double duration) {
    for (Word& word : words) {
        if (word.end > duration) {
            word.end = duration;
            word.start = std::min(word.start, duration);
        }
    }
    return words;
}

}  // namespace tovik
