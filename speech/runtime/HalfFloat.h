// IEEE-754 half precision at the graph boundary: graphs compute in single precision, so values
// declared half are rounded to half (nearest, ties to even) and widened again.
#pragma once

#include <cstdint>

namespace tovik {

uint16_t floatToHalf(float value);
float halfToFloat(uint16_t bits);
// The nearest half-precision value, as a float.
inline float roundedToHalf(float value) { return halfToFloat(floatToHalf(value)); }

}  // namespace tovik
