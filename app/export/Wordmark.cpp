/*
 * Draws the product name with a record symbol between its two parts and measures the result.
 * wordmarkMetrics and drawWordmark compute the same advances separately, so a change to the
 * spacing or symbol size in one must be made in the other, or callers will reserve the wrong
 * width.
 */
#include "app/export/Wordmark.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>

namespace tovik {
namespace {

const QString productName = QStringLiteral("Tovik");

QString head() { return productName.left(productName.size() - 2); }
QString tail() { return productName.right(2); }

// One line of text with its baseline at `baseline`, laid out on `metrics`: the same glyph
// advances whatever device the painter draws on.
void drawLine(QPainter& painter, const QString& text, const QFont& font, QPointF baseline, QPaintDevice* metrics) {
    // The layout draws from the top of the line, so the line's ascent is subtracted to put the
    // letters on the baseline.
    QTextLayout layout(text, font, metrics);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    line.draw(&painter, QPointF(baseline.x(), baseline.y() - line.ascent()));
}

}  // namespace

void drawRecordSymbol(QPainter& painter, const QRectF& rect, const QColor& colour) {
    const double r = std::min(rect.width(), rect.height()) / 2;
    const QPointF c = rect.center();
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    // With the odd-even rule each circle flips the fill: painted from r to 0.92 r, clear to 0.84
    // r, painted to 0.3 r, then an open hole.
    for (double radius : {r, 0.92 * r, 0.84 * r, 0.3 * r}) path.addEllipse(c, radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, colour);
    painter.restore();
}

WordmarkMetrics wordmarkMetrics(double size, const QFont& font, QPaintDevice* metrics) {
    const QFontMetricsF letters(font, metrics);
    // Symbol plus a gap on both sides: at size 100 this is 48 + 2 * 5 = 58.
    const double symbol = size * 0.48 + 2 * size * 0.05;
    return {letters.horizontalAdvance(head()) + symbol + letters.horizontalAdvance(tail()), letters.ascent(),
            std::max(letters.descent(), size * 0.02)};
}

void drawWordmark(QPainter& painter, QPointF baseline, double size, const QFont& font, const QColor& text,
                  QPaintDevice* metrics) {
    if (!metrics) metrics = painter.device();
    const QFontMetricsF letters(font, metrics);
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(text);
    drawLine(painter, head(), font, baseline, metrics);
    double x = baseline.x() + letters.horizontalAdvance(head()) + size * 0.05;
    const double side = size * 0.48;
    // The rectangle's bottom lies 0.02 of the size below the baseline: at size 100 it runs from 46
    // above to 2 below, which is why wordmarkMetrics gives at least that descent.
    drawRecordSymbol(painter, QRectF(x, baseline.y() + size * 0.02 - side, side, side));
    x += side + size * 0.05;
    drawLine(painter, tail(), font, QPointF(x, baseline.y()), metrics);
    painter.restore();
}

}  // namespace tovik
