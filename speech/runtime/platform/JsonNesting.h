// How deep the arrays and objects of JSON text nest, told before any parser builds a value: a
// parser (and any code that walks what it built) recurses once per level, so text from outside
// that nests deeper than a caller's limit is refused first.
#pragma once

#include <string_view>

namespace tovik {

// Whether no array or object in `text` lies more than `limit` levels deep. One pass over the bytes,
// without recursion; brackets inside strings do not count. Text that is not JSON gives an answer
// too: the parser refuses it afterwards.
bool jsonNestsWithin(std::string_view text, int limit);

}  // namespace tovik
