/*
 * Measures bracket depth in one pass, keeping only a depth counter and an in-string flag, and
 * stops at the first level beyond the limit.
 */
#include "speech/runtime/platform/JsonNesting.h"

#include <cstddef>

namespace tovik {

bool jsonNestsWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace tovik
