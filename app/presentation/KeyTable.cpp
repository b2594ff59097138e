#include "app/presentation/KeyTable.h"

#include <array>
#include <utility>

namespace tovik {
namespace {

// Stored key number → XKB keycode (the evdev code + 8), by the key's position on an ANSI/ISO
// keyboard. Modifier keys are absent: they are never the key of a combination.
constexpr auto table = std::to_array<std::pair<int64_t, uint32_t>>({
    {0, 38},    // A
    {1, 39},    // S
    {2, 40},    // D
    {3, 41},    // F
    {4, 43},    // H
    {5, 42},    // G
    {6, 52},    // Z
    {7, 53},    // X
    {8, 54},    // C
    {9, 55},    // V
    {10, 94},   // the ISO key left of Z
    {11, 56},   // B
    {12, 24},   // Q
    {13, 25},   // W
    {14, 26},   // E
    {15, 27},   // R
    {16, 29},   // Y
    {17, 28},   // T
    {18, 10},   // 1
    {19, 11},   // 2
    {20, 12},   // 3
    {21, 13},   // 4
    {22, 15},   // 6
    {23, 14},   // 5
    {24, 21},   // =
    {25, 18},   // 9
    {26, 16},   // 7
    {27, 20},   // -
    {28, 17},   // 8
    {29, 19},   // 0
    {30, 35},   // ]
    {31, 32},   // O
    {32, 30},   // U
    {33, 34},   // [
    {34, 31},   // I
    {35, 33},   // P
    {36, 36},   // Return
    {37, 46},   // L
    {38, 44},   // J
    {39, 48},   // '
    {40, 45},   // K
    {41, 47},   // ;
    {42, 51},   // backslash
    {43, 59},   // ,
    {44, 61},   // /
    {45, 57},   // N
    {46, 58},   // M
    {47, 60},   // .
    {48, 23},   // Tab
    {49, 65},   // Space
    {50, 49},   // `
    {51, 22},   // Backspace
    {53, 9},    // Escape
    {64, 197},  // F17
    {65, 91},   // keypad .
    {67, 63},   // keypad *
    {69, 86},   // keypad +
    {72, 123},  // volume up
    {73, 122},  // volume down
    {74, 121},  // mute
    {75, 106},  // keypad /
    {76, 104},  // keypad Enter
    {78, 82},   // keypad -
    {79, 198},  // F18
    {80, 199},  // F19
    {81, 125},  // keypad =
    {82, 90},   // keypad 0
    {83, 87},   // keypad 1
    {84, 88},   // keypad 2
    {85, 89},   // keypad 3
    {86, 83},   // keypad 4
    {87, 84},   // keypad 5
    {88, 85},   // keypad 6
    {89, 79},   // keypad 7
    {90, 200},  // F20
    {91, 80},   // keypad 8
    {92, 81},   // keypad 9
    {96, 71},   // F5
    {97, 72},   // F6
    {98, 73},   // F7
    {99, 69},   // F3
    {100, 74},  // F8
    {101, 75},  // F9
    {103, 95},  // F11
    {105, 191}, // F13
    {106, 196}, // F16
    {107, 192}, // F14
    {109, 76},  // F10
    {111, 96},  // F12
    {113, 193}, // F15
    {114, 118}, // Help sits where Insert does
    {115, 110}, // Home
    {116, 112}, // Page Up
    {117, 119}, // forward delete
    {118, 70},  // F4
    {119, 115}, // End
    {120, 68},  // F2
    {121, 117}, // Page Down
    {122, 67},  // F1
    {123, 113}, // left
    {124, 114}, // right
    {125, 116}, // down
    {126, 111}, // up
});

template <typename Match>
const std::pair<int64_t, uint32_t>* find(Match match) {
    for (const auto& row : table) {
        if (match(row)) return &row;
    }
    return nullptr;
}

}  // namespace

std::optional<uint32_t> xkbKeycode(int64_t number) {
    const auto* row = find([number](const auto& entry) { return entry.first == number; });
    if (!row) return std::nullopt;
    return row->second;
}

std::optional<int64_t> keyNumber(uint32_t keycode) {
    const auto* row = find([keycode](const auto& entry) { return entry.second == keycode; });
    if (!row) return std::nullopt;
    return row->first;
}

}  // namespace tovik
