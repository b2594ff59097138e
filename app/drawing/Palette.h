// The application's own colours, each with a light and a dark form, and how a view tells which
// appearance it is in: from its palette's window colour, so it follows a change of palette.
#pragma once

#include <QColor>

class QPalette;

namespace tovik {

// A colour from 0-255 components and an opacity from 0 to 1.
QColor rgb(int r, int g, int b, double opacity = 1);

// True when the palette's window colour is dark (lightness below one half).
bool isDarkPalette(const QPalette& palette);

struct AppearanceColor {
    QColor light;
    QColor dark;

    QColor resolved(bool darkAppearance) const { return darkAppearance ? dark : light; }
    QColor resolved(const QPalette& palette) const { return resolved(isDarkPalette(palette)); }
};

// The recording dot and other red accents.
const AppearanceColor& recordRed();
// The marker flags on the scrubber and in the transcript: the recording red's light form, in
// either appearance.
const QColor& markerFlagRed();
// Behind the current search match in a transcript.
const AppearanceColor& recordRedWash();
// The selected library row and other navy accents.
const AppearanceColor& selectionNavy();
// The play and pause button's disc and its symbol.
const AppearanceColor& playButtonFill();
const AppearanceColor& playButtonGlyph();

}  // namespace tovik
