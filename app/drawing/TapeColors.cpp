/*
 * Gives a tape colour its translated name through a switch and its two gradient stops through two
 * parallel tables.
 */
#include "app/drawing/TapeColors.h"

#include "app/strings/StringTable.h"

#include <array>
#include <cstdint>

namespace tovik {

namespace {

// The enum's numeric value, 0 to 6, picks the entry directly, so both tables must keep the enum's
// order and grow with it.
constexpr std::array<uint32_t, 7> labelTops{0xEF6B4B, 0xF39A45, 0xF3C94F, 0x62B27F, 0x5A95DA, 0x9473CC, 0x454B7E};
constexpr std::array<uint32_t, 7> labelBottoms{0xD5452A, 0xDB7524, 0xDCA62A, 0x3F8C5D, 0x3470B8, 0x6D4CA9, 0x262B4F};

size_t indexOf(TapeColor color) { return static_cast<size_t>(color); }

}  // namespace

std::string tapeColorLocalizedName(TapeColor color) {
    switch (color) {
        case TapeColor::red: return localizedText("color.red", "Rood");
        case TapeColor::orange: return localizedText("color.orange", "Oranje");
        case TapeColor::yellow: return localizedText("color.yellow", "Geel");
        case TapeColor::green: return localizedText("color.green", "Groen");
        case TapeColor::blue: return localizedText("color.blue", "Blauw");
        case TapeColor::purple: return localizedText("color.purple", "Paars");
        case TapeColor::navy: return localizedText("color.navy", "Marineblauw");
    }
    // Reached only by a value outside the colours named above.
    return tapeColorName(color);
}

// fromRgb ignores the top byte and makes the colour opaque, so the tables can hold plain red,
// green and blue.
QColor labelTopColor(TapeColor color) { return QColor::fromRgb(labelTops[indexOf(color)]); }

QColor labelBottomColor(TapeColor color) { return QColor::fromRgb(labelBottoms[indexOf(color)]); }

}  // namespace tovik
