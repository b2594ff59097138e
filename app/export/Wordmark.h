// The product's word mark, as the windows and the documents draw it: the name less its last two
// letters, a record (an outer ring and a disc with a hole) standing 0.02 of the size below the
// baseline, then the last two letters. One drawing for every place, given the font and colours
// of that place.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>

class QPaintDevice;
class QPainter;

namespace tovik {

inline const QColor wordmarkRed(210, 68, 42);

// The record symbol: square, centred in `rect`, as large as fits.
void drawRecordSymbol(QPainter& painter, const QRectF& rect, const QColor& colour = wordmarkRed);

struct WordmarkMetrics {
    double width = 0;
    double ascent = 0;
    double descent = 0;
};

// The mark in `font` (whose size is `size`), its baseline at `baseline`; the letters take their
// size on `metrics` (by default the painter's device).
void drawWordmark(QPainter& painter, QPointF baseline, double size, const QFont& font, const QColor& text,
                  QPaintDevice* metrics = nullptr);
WordmarkMetrics wordmarkMetrics(double size, const QFont& font, QPaintDevice* metrics = nullptr);

}  // namespace tovik
