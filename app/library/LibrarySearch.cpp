#include "app/library/LibrarySearch.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cstring>


namespace tovik {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string start = {}) {
    for (const std::string& part : parts) {
        if (!start.empty()) start += ' ';
        start += part;
    }
    return start;
}

// Accents removed and case folded by the Unicode rules.
void appendUnicodeFolded(std::string& out, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) {
        out += text;
        return;
    }
    const icu::UnicodeString decomposed =
        nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size())), status);
    if (U_FAILURE(status)) {
        out += text;
        return;
    }
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        i += U16_LENGTH(c);
    }
    bare.foldCase();
    bare.toUTF8String(out);
}

}  // namespace

std::string searchText(const TranscriptTexts& texts) {
    std::string names = joined(texts.speakerNames);
    if (texts.segments.empty()) return names;
    if (names.empty()) return joined(texts.segments);
    for (const std::string& segment : texts.segments) {
        names += ' ';
        names += segment;
    }
    return names;
}

std::string previewText(const TranscriptTexts& texts) {
    std::string body;
    bool first = true;
    for (const std::string& segment : texts.segments) {
        if (!first) body += ' ';
        first = false;
        body += segment;
        // A grapheme has at least one byte: once the cut is far behind, the rest is not needed.
        if (body.size() > previewLength * 64) break;
    }
    return firstGraphemes(body, static_cast<int>(previewLength));
}

std::string searchFolded(std::string_view text) {
    // Hours of transcript are folded on every first scan. ASCII folds to its lower case, has no
    // accents to remove, and each of its characters starts a combining sequence of its own: only
    // the runs of other characters need the Unicode rules, and the result is the same.
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
        appendUnicodeFolded(out, text.substr(i, end - i));
        i = end;
    }
    return out;
}

uint32_t TrigramSet::bit(const char* run) {
    const uint32_t bytes = static_cast<uint32_t>(static_cast<unsigned char>(run[0])) |
                           static_cast<uint32_t>(static_cast<unsigned char>(run[1])) << 8 |
                           static_cast<uint32_t>(static_cast<unsigned char>(run[2])) << 16;
    return (bytes * 0x9E3779B1u) >> 17;  // the top 15 bits: `size` bits in all
}

TrigramSet::TrigramSet(std::string_view folded) {
    if (folded.size() < 3) return;
    std::vector<uint64_t> words(size / 64, 0);
    for (size_t i = 0; i + 3 <= folded.size(); ++i) {
        const uint32_t b = bit(folded.data() + i);
        words[b / 64] |= uint64_t(1) << (b % 64);
    }
    keep(std::move(words));
}

void TrigramSet::keep(std::vector<uint64_t> words) {
    size_t count = 0;
    for (const uint64_t word : words) count += static_cast<size_t>(std::popcount(word));
    if (count * sizeof(uint16_t) >= words.size() * sizeof(uint64_t)) {
        words_ = std::move(words);
        return;
    }
    bits_.reserve(count);
    for (size_t w = 0; w < words.size(); ++w)
        for (uint64_t word = words[w]; word != 0; word &= word - 1)
            bits_.push_back(static_cast<uint16_t>(w * 64 + static_cast<size_t>(std::countr_zero(word))));
}

std::vector<uint32_t> TrigramSet::bitsOf(std::string_view folded) {
    std::vector<uint32_t> bits;
    for (size_t i = 0; i + 3 <= folded.size(); ++i) bits.push_back(bit(folded.data() + i));
    return bits;
}

std::string TrigramSet::bytes() const {
    if (!words_.empty()) return {reinterpret_cast<const char*>(words_.data()), words_.size() * sizeof(uint64_t)};
    if (bits_.empty()) return {};
    std::vector<uint64_t> words(size / 64, 0);
    for (const uint16_t b : bits_) words[b / 64] |= uint64_t(1) << (b % 64);
    return {reinterpret_cast<const char*>(words.data()), words.size() * sizeof(uint64_t)};
}

TrigramSet TrigramSet::fromBytes(std::string_view bytes) {
    TrigramSet set;
    if (bytes.size() != size / 8) return set;
    std::vector<uint64_t> words(size / 64);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    set.keep(std::move(words));
    return set;
}

bool TrigramSet::has(uint32_t b) const {
    if (!words_.empty()) return words_[b / 64] >> (b % 64) & 1;
    // The bits are hashes, spread evenly over the set: a bit's number lies near the same share of
    // the list, and the search starts there, widening the span to either side until it holds it.
    const size_t n = bits_.size();
    if (n == 0) return false;
    const size_t guess = size_t(b) * n / size;
    if (bits_[guess] == b) return true;
    constexpr size_t firstStep = 8;
    size_t low = 0, high = 0, step = firstStep;
    if (bits_[guess] < b) {
        low = guess + 1;
        high = std::min(n, low + step);
        while (high < n && bits_[high - 1] < b) {
            low = high;
            step *= 2;
            high = std::min(n, low + step);
        }
    } else {
        high = guess;
        low = high > step ? high - step : 0;
        while (low > 0 && bits_[low] > b) {
            high = low;
            step *= 2;
            low = high > step ? high - step : 0;
        }
    }
    return std::binary_search(bits_.begin() + static_cast<std::ptrdiff_t>(low),
                              bits_.begin() + static_cast<std::ptrdiff_t>(high), static_cast<uint16_t>(b));
}

size_t TrigramSet::firstLacking(const std::vector<uint32_t>& bits) const {
    for (size_t i = 0; i < bits.size(); ++i)
        if (!has(bits[i])) return i;
    return bits.size();
}

}  // namespace tovik
