// The stored shortcuts name keys by their position on the keyboard (the key numbers of the stored
// model); X names the same positions by XKB keycode. One table maps them both ways.
#pragma once

#include <cstdint>
#include <optional>

namespace tovik {

// The XKB keycode of a stored key number; none for a number the table does not hold (negative,
// huge or unknown numbers alike).
std::optional<uint32_t> xkbKeycode(int64_t keyNumber);

// The stored key number of an XKB keycode; none for a key the table does not hold.
std::optional<int64_t> keyNumber(uint32_t xkbKeycode);

}  // namespace tovik
