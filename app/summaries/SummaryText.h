// Text measures of summaries and templates: trimming, lowercasing and character counts as
// people see them, independent of the user's locale.
#pragma once

#include <string>
#include <string_view>

namespace tovik::Summaries {

// Trims Unicode space separators and tabs at both ends.
std::string trimSpaces(std::string_view text);
// Trims white space and line breaks (space separators, tab, LF, VT, FF, CR, NEL, LS, PS).
std::string trimWhitespace(std::string_view text);
// Trims spaces, tabs, "." and ":" at both ends.
std::string trimSpacesAndPunctuation(std::string_view text);
// The Unicode default lowercase mapping.
std::string lowercased(std::string_view text);
// User-perceived characters (extended grapheme clusters).
size_t characterCount(std::string_view text);

}  // namespace tovik::Summaries
