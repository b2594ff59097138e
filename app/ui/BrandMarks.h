// The product's marks: the round record symbol, and the word mark "Tov" + record + "ik" that the
// About window, the welcome page and the exports' logo show. Drawing functions for any painter,
// and the two small widgets that place them in a window.
#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

class QPainter;

namespace tovik {

// A record: an outer ring and a disc with a hole, red in both appearances; square, centred in
// `rect`, as large as fits.
void drawRecordMark(QPainter& painter, const QRectF& rect);

// The word mark at font size `size` (pixels of the painter), its first baseline on `baseline`.
void drawBrandMark(QPainter& painter, QPointF baseline, double size, const QColor& text);
// Its extent: the width, and the ascent and descent around the baseline.
struct BrandMarkMetrics {
    double width = 0;
    double ascent = 0;
    double descent = 0;
};
BrandMarkMetrics brandMarkMetrics(double size);

class RecordMark : public QWidget {
public:
    explicit RecordMark(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class BrandMark : public QWidget {
public:
    // `size`: the font size of the mark in device-independent pixels.
    explicit BrandMark(double size, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double size_;
};

}  // namespace tovik
