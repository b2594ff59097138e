#include "app/ui/BrandMarks.h"

#include "app/export/Wordmark.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tovik {

namespace {

constexpr const char* productName = "Tovik";

QFont markFont(double size) {
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setBold(true);
    return font;
}

}  // namespace

void drawRecordMark(QPainter& painter, const QRectF& rect) { drawRecordSymbol(painter, rect); }

BrandMarkMetrics brandMarkMetrics(double size) {
    const WordmarkMetrics metrics = wordmarkMetrics(size, markFont(size));
    return {metrics.width, metrics.ascent, metrics.descent};
}

void drawBrandMark(QPainter& painter, QPointF baseline, double size, const QColor& text) {
    drawWordmark(painter, baseline, size, markFont(size), text);
}

RecordMark::RecordMark(QWidget* parent) : QWidget(parent) {}

void RecordMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawRecordMark(painter, rect());
}

BrandMark::BrandMark(double size, QWidget* parent) : QWidget(parent), size_(size) {
    setAccessibleName(QString::fromLatin1(productName));
}

QSize BrandMark::sizeHint() const {
    const BrandMarkMetrics metrics = brandMarkMetrics(size_);
    return {static_cast<int>(std::ceil(metrics.width)), static_cast<int>(std::ceil(metrics.ascent + metrics.descent))};
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double pixels = size_;
    const BrandMarkMetrics metrics = brandMarkMetrics(pixels);
    drawBrandMark(painter, QPointF(0, (height() - metrics.ascent - metrics.descent) / 2 + metrics.ascent), pixels,
                  palette().color(QPalette::WindowText));
}

}  // namespace tovik
