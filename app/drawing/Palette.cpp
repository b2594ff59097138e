/*
 * Builds each light and dark pair once, in a function-local static on first use, and hands out
 * references that stay valid while the program runs.
 */
#include "app/drawing/Palette.h"

#include <QPalette>

namespace tovik {

QColor rgb(int r, int g, int b, double opacity) {
    QColor color(r, g, b);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

bool isDarkPalette(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

const AppearanceColor& recordRed() {
    static const AppearanceColor color{rgb(210, 68, 42), rgb(239, 107, 75)};
    return color;
}

// Refers into the static pair of recordRed, so it follows a change made there.
const QColor& markerFlagRed() { return recordRed().light; }

// Repeats the components of recordRed with an opacity; a change to that red must be made here too.
const AppearanceColor& recordRedWash() {
    static const AppearanceColor color{rgb(210, 68, 42, 0.18f), rgb(239, 107, 75, 0.42f)};
    return color;
}

const AppearanceColor& selectionNavy() {
    static const AppearanceColor color{rgb(38, 43, 79), rgb(91, 114, 168)};
    return color;
}

const AppearanceColor& playButtonFill() {
    static const AppearanceColor color{rgb(38, 43, 79), rgb(245, 245, 247)};
    return color;
}

const AppearanceColor& playButtonGlyph() {
    static const AppearanceColor color{rgb(255, 255, 255), rgb(28, 28, 30)};
    return color;
}

}  // namespace tovik
