// Cutting texts by user-perceived characters (grapheme clusters), as people count them.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

// The first `count` user-perceived characters of a UTF-8 text.
std::string firstGraphemes(std::string_view utf8Text, int count);

}  // namespace tovik
