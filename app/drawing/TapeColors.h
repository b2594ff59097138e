// What a tape colour looks like and is called: its name in the interface language and the two
// stops of the cassette label's gradient (the same in light and dark).
#pragma once

#include "app/library/Recording.h"

#include <QColor>

#include <string>

namespace tovik {

// "color.<raw value>" in the string table, with the Dutch name as default.
std::string tapeColorLocalizedName(TapeColor color);

QColor labelTopColor(TapeColor color);
// Also tints the line on the title sticker.
QColor labelBottomColor(TapeColor color);

}  // namespace tovik
