// The texts behind the library list's search field and previews: a recording's search text
// (speaker names and transcript words), its preview (the first 160 user-perceived characters of
// the transcript), and the containment test that ignores case and accents.
#pragma once

#include "app/files/Graphemes.h"
#include "app/library/TranscriptTexts.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tovik {

inline constexpr std::size_t previewLength = 160;

// The speaker names followed by the segment texts, joined with one space.
std::string searchText(const TranscriptTexts& texts);
// The segment texts joined with one space, cut to `previewLength` user-perceived characters.
std::string previewText(const TranscriptTexts& texts);

// A text folded for searching: accents removed, case folded, in UTF-8. Folding the text once and
// each query once makes a search a plain substring test.
std::string searchFolded(std::string_view text);

// Whether `text` contains `query`, ignoring case and accents.
bool containsIgnoringCaseAndAccents(std::string_view text, std::string_view query);

}  // namespace tovik
