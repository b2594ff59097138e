// The texts behind the library list's search field and previews: a recording's search text
// (speaker names and transcript words), its preview (the first 160 user-perceived characters of
// the transcript), and the containment test that ignores case and accents.
#pragma once

#include "app/files/Graphemes.h"
#include "app/library/TranscriptTexts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

inline constexpr std::size_t previewLength = 160;

// The speaker names followed by the segment texts, joined with one space.
std::string searchText(const TranscriptTexts& texts);
// The segment texts joined with one space, cut to `previewLength` user-perceived characters.
std::string previewText(const TranscriptTexts& texts);

// A text folded for searching: accents removed, case folded, in UTF-8. Folding the text once and
// each query once makes a search a plain substring test.
std::string searchFolded(std::string_view text);

// Which runs of three bytes a folded text holds, hashed into a set of bits: a search passes over
// the texts that lack one of the query's runs without reading them, and an hour of talk holds
// few enough distinct runs that most texts lack some run of a word they do not contain.
// The library keeps one set per recording in memory: a set with few bits keeps their numbers
// (two bytes each) instead of all the bits, which are kept on disk all the same.
class TrigramSet {
public:
    TrigramSet() = default;
    explicit TrigramSet(std::string_view folded);

    // The bits of the query's runs; none for a query shorter than three bytes.
    static std::vector<uint32_t> bitsOf(std::string_view folded);
    // False when the text cannot contain a query of these bits.
    bool mayHold(const std::vector<uint32_t>& bits) const { return firstLacking(bits) == bits.size(); }
    // The position in `bits` of the first bit the set lacks; `bits.size()` when it has them all.
    size_t firstLacking(const std::vector<uint32_t>& bits) const;

    bool operator==(const TrigramSet&) const = default;

    // The set as the bytes kept on disk, and back; bytes of another length read as the set of a
    // text too short to have runs.
    std::string bytes() const;
    static TrigramSet fromBytes(std::string_view bytes);

private:
    static constexpr uint32_t size = 1u << 15;
    static uint32_t bit(const char* run);
    bool has(uint32_t bit) const;
    // Keeps `words` as they are, or only the numbers of their bits when that takes less room.
    void keep(std::vector<uint64_t> words);
    // Either all the bits, or the numbers of the bits set in ascending order; neither for a text
    // too short to have runs.
    std::vector<uint64_t> words_;
    std::vector<uint16_t> bits_;
};

}  // namespace tovik
