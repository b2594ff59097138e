// IEEE-754 half precision at the graph boundary: graphs compute in single precision, so values
// declared half are rounded to half (nearest, ties to even) and widened again.
#pragma once

#include <cstdint>
#include <span>

namespace tovik {

uint16_t floatToHalf(float value);
float halfToFloat(uint16_t bits);
// The nearest half-precision value, as a float.
inline float roundedToHalf(float value) { return halfToFloat(floatToHalf(value)); }
// Rounds every value to the nearest half-precision value in place, as roundedToHalf does: by the
// processor's conversions where it has them (F16C), elsewhere with a fast path for values in the
// range of normal halves.
void roundToHalf(std::span<float> values);
// Widens half floats into floats: to.size() must be at least from.size().
void widenHalves(std::span<const uint16_t> from, std::span<float> to);

}  // namespace tovik
