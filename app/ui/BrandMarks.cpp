#include "app/ui/BrandMarks.h"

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

QString head() {
    const QString name = QString::fromLatin1(productName);
    return name.left(name.size() - 2);
}

QString tail() { return QString::fromLatin1(productName).right(2); }

}  // namespace

void drawRecordMark(QPainter& painter, const QRectF& rect) {
    const double r = std::min(rect.width(), rect.height()) / 2;
    const QPointF c = rect.center();
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (double radius : {r, 0.92 * r, 0.84 * r, 0.3 * r}) path.addEllipse(c, radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, QColor(210, 68, 42));
    painter.restore();
}

BrandMarkMetrics brandMarkMetrics(double size) {
    const QFontMetricsF metrics(markFont(size));
    const double symbol = size * 0.48 + 2 * size * 0.05;
    return {metrics.horizontalAdvance(head()) + symbol + metrics.horizontalAdvance(tail()), metrics.ascent(),
            std::max(metrics.descent(), size * 0.02)};
}

void drawBrandMark(QPainter& painter, QPointF baseline, double size, const QColor& text) {
    const QFont font = markFont(size);
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(text);
    painter.drawText(baseline, head());
    double x = baseline.x() + metrics.horizontalAdvance(head()) + size * 0.05;
    const double side = size * 0.48;
    // The symbol's bottom sits a little below the text's baseline.
    drawRecordMark(painter, QRectF(x, baseline.y() + size * 0.02 - side, side, side));
    x += side + size * 0.05;
    painter.drawText(QPointF(x, baseline.y()), tail());
    painter.restore();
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
