/*
 * Paints a cassette in layers: the still body, then the tape packs, reels, meter and lamp, then
 * the tilted title sticker. Body and sticker go through drawCached(), which renders them once per
 * look and pixel size into a process-wide cache guarded by a mutex, while the moving parts are
 * painted afresh from the Frame on each call. Coordinates are design units scaled to the requested
 * size, and body and sticker must be given the same size to line up. The sticker's tilt and shift
 * come from a hash of the title, so drawing and outline agree without storing anything.
 */
#include "app/drawing/CassetteDrawing.h"

#include "app/drawing/CassetteState.h"
#include "app/drawing/Palette.h"
#include "app/drawing/TapeColors.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <list>
#include <mutex>

namespace tovik {

namespace {

constexpr double designWidth = 720;
constexpr double designHeight = 500;
constexpr const char* stickerFamily = "Dancing Script";

QColor pick(bool dark, QColor darkColor, QColor lightColor) { return dark ? darkColor : lightColor; }

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The 720 × 500 design space fitted into `size`: its origin and one design unit.
struct Fit {
    QPointF origin;
    double unit = 0;
};

// The smaller ratio wins, so the whole design fits, and the rest is split evenly. For 360 × 300
// the ratios are 0.5 by width and 0.6 by height: the unit is 0.5 and the origin (0, 25).
Fit fit(const QSizeF& size) {
    const double s = std::min(size.height() / designHeight, size.width() / designWidth);
    return {{(size.width() - designWidth * s) / 2, (size.height() - designHeight * s) / 2}, s};
}

// A soft drop shadow under a rounded shape: rings of falling opacity that add up to `opacity`
// right under its edge; drawn once into the cached still layer.
void softShadow(QPainter& painter, const QRectF& rect, double radius, double blur, QPointF offset, double opacity) {
    constexpr int rings = 16;
    // Layers of equal opacity multiply what shines through, so each ring takes the 16th root of
    // it. For 0.55 a ring gets about 0.049, and where all 16 overlap the result is 0.55 again.
    const double share = 1 - std::pow(1 - opacity, 1.0 / rings);
    painter.setPen(Qt::NoPen);
    painter.setBrush(rgb(0, 0, 0, share));
    const QRectF moved = rect.translated(offset);
    for (int i = 0; i < rings; ++i) {
        // Rings run from 0.6 of the blur inside the shape to a full blur outside it: with a blur
        // of 18, from -10.8 to 18. The corner radius grows along with them and is kept from going
        // negative.
        const double grow = blur * (-0.6 + 1.6 * i / (rings - 1));
        painter.drawPath(roundedRect(moved.adjusted(-grow, -grow, grow, grow), std::max(0.0, radius + grow)));
    }
}

void fillCircle(QPainter& painter, QPointF centre, double radius, const QBrush& brush) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawEllipse(centre, radius, radius);
}

void drawShellLayer(QPainter& painter, const QRectF& shell, bool dark) {
    // softShadow() leaves the painter without a pen, which the fill below relies on to get no
    // outline.
    softShadow(painter, shell, 44, 18, {0, 10}, dark ? 0.55 : 0.16);
    painter.setBrush(pick(dark, rgb(220, 211, 194), rgb(226, 215, 195)));
    painter.drawPath(roundedRect(shell, 44));
}

void drawReel(QPainter& painter, QPointF centre, double angle) {
    const QColor cream = rgb(244, 238, 226);
    fillCircle(painter, centre, 35, cream);
    fillCircle(painter, centre, 18, rgb(27, 29, 41));
    for (int k = 0; k < 6; ++k) {
        // Six cream dots, 60 degrees apart, sit on the rim of the dark hub and bite notches into
        // it; their outer halves vanish in the cream disc. The angle is in radians, and since y
        // points down, a growing angle turns the reel clockwise.
        const double theta = angle + k * M_PI / 3;
        fillCircle(painter, centre + QPointF(18 * std::cos(theta), 18 * std::sin(theta)), 5.5, cream);
    }
}

// The packs never reach past the window's rounded ends (a full pack at (210, 166) stays within
// 60 units of the end's centre (186, 166), inside its radius 66), so only the glass needs the
// window's shape, and it gets it as its outline instead of a clip, which costs a frame dearly.
void drawWindowLayer(QPainter& painter, const CassetteDrawing::Frame& frame) {
    const QColor tape = rgb(90, 64, 51);
    const QPointF left(210, 166);
    const QPointF right(430, 166);
    // The cap of 64 stays 2 units inside the window's half height of 66, whatever radius the
    // caller passes.
    const double leftRadius = std::min(frame.leftRadius, 64.0);
    const double rightRadius = std::min(frame.rightRadius, 64.0);
    fillCircle(painter, left, leftRadius, tape);
    fillCircle(painter, right, rightRadius, tape);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(rgb(0, 0, 0, 0.12), 1.5));
    for (auto [centre, radius] : {std::pair{left, leftRadius}, std::pair{right, rightRadius}}) {
        // A faint winding line halfway between the pack's edge and radius 38: a pack of 60 gets it
        // at 49. From 46 upwards it lies beyond radius 42, clear of the reel's disc of 35 that is
        // drawn over the pack later.
        if (radius > 46) painter.drawEllipse(centre, (radius + 38) / 2, (radius + 38) / 2);
    }
    QLinearGradient glass(120, 100, 300, 232);
    glass.setColorAt(0, rgb(255, 255, 255, 0.10));
    glass.setColorAt(1, rgb(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glass);
    painter.drawPath(roundedRect({120, 100, 400, 132}, 66));
}

// The duration on the sticker: each digit in a cell of the widest digit, so that the clock does
// not dance in a proportional hand-written font.
class TabularText {
public:
    // Measures all ten digits once; the widest sets the cell for every digit, while other
    // characters such as a colon keep their own width.
    TabularText(const QFont& font, const QString& text) : font_(font), text_(text), metrics_(font) {
        for (QChar digit = u'0'; digit <= u'9'; digit = QChar(digit.unicode() + 1))
            cell_ = std::max(cell_, metrics_.horizontalAdvance(digit));
    }
    double width() const {
        double total = 0;
        for (QChar c : text_) total += advance(c);
        return total;
    }
    double descent() const { return metrics_.descent(); }
    void draw(QPainter& painter, QPointF baseline) const {
        painter.setFont(font_);
        double x = baseline.x();
        for (QChar c : text_) {
            const double own = metrics_.horizontalAdvance(c);
            const double cellWidth = advance(c);
            // Centres a narrow digit in its cell: 8 wide in a cell of 12 starts 2 further right.
            // Other characters have no slack. Advancing by the same widths that width() sums up
            // keeps right-aligned text flush.
            painter.drawText(QPointF(x + (cellWidth - own) / 2, baseline.y()), QString(c));
            x += cellWidth;
        }
    }

private:
    double advance(QChar c) const { return c.isDigit() ? cell_ : metrics_.horizontalAdvance(c); }
    QFont font_;
    QString text_;
    QFontMetricsF metrics_;
    double cell_ = 0;
};

QFont stickerFont(double pixelSize) {
    QFont font(stickerFamily);
    // Pixel sizes are whole numbers and must be above zero, hence the rounding and the lower bound
    // of 1: 19.8 becomes 20.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setBold(true);
    return font;
}

// Other modes show no clock, nor does a length that is zero, negative, infinite or not a number.
bool showsDuration(const CassetteState& state) {
    return (state.mode == CassetteState::Mode::stopped || state.mode == CassetteState::Mode::playing) &&
           std::isfinite(state.duration) && state.duration > 0;
}

// The sticker's centre in `size` and the transform that puts its local frame (centred on 0, 0,
// in design units) there.
QTransform stickerTransform(const QSizeF& size, const StickerJitter& jitter) {
    const Fit f = fit(size);
    QTransform transform;
    // Each Qt call is applied before the ones already made, so a point is scaled first, then
    // rotated about the sticker's centre, then moved. Changing the order would turn the sticker
    // around the wrong point.
    transform.translate(f.origin.x() + (360 + jitter.dx) * f.unit, f.origin.y() + (108 + jitter.dy) * f.unit);
    transform.rotate(jitter.angle);
    transform.scale(f.unit, f.unit);
    return transform;
}

// Centred on zero so that the rotation in stickerTransform() turns it about its own middle.
const QRectF stickerRect(-248, -25, 496, 50);

void applyBodyTransform(QPainter& painter, const QSizeF& size) {
    // The same scale as fit(), with the 640 × 420 body centred, which puts its corner at (40, 40)
    // in design units. The sticker's centre (360, 108) therefore lies over body point (320, 68),
    // on the label.
    const double s = std::min(size.height() / designHeight, size.width() / designWidth);
    painter.translate((size.width() - 640 * s) / 2, (size.height() - 420 * s) / 2);
    painter.scale(s, s);
}

// Everything of the body that does not move: shell, screws, label, the empty window, the lower
// bridge with its openings. The moving parts (packs, reels, meter, lamp) overlap none of the
// parts drawn after them here, so drawing these first and the moving parts on top is the same
// picture.
void drawStillBody(QPainter& painter, const QSizeF& size, bool dark, TapeColor color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    applyBodyTransform(painter, size);
    const QRectF shell(0, 0, 640, 420);
    drawShellLayer(painter, shell, dark);
    QLinearGradient body(0, 0, 0, 420);
    body.setColorAt(0, pick(dark, rgb(233, 225, 209), rgb(236, 227, 210)));
    body.setColorAt(1, pick(dark, rgb(203, 191, 169), rgb(213, 200, 176)));
    painter.setBrush(body);
    painter.setPen(Qt::NoPen);
    painter.drawPath(roundedRect(shell, 44));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(pick(dark, rgb(255, 255, 255, 0.08), rgb(0, 0, 0, 0.12)), 1.5));
    painter.drawPath(roundedRect(shell, 44));

    const QColor screw = rgb(196, 184, 162);
    for (QPointF corner : {QPointF(30, 30), QPointF(610, 30), QPointF(30, 390), QPointF(610, 390)})
        fillCircle(painter, corner, 10, screw);

    QLinearGradient label(0, 36, 0, 288);
    label.setColorAt(0, labelTopColor(color));
    label.setColorAt(1, labelBottomColor(color));
    painter.setPen(Qt::NoPen);
    painter.setBrush(label);
    painter.drawPath(roundedRect({44, 36, 552, 252}, 28));
    painter.setBrush(rgb(27, 29, 41));
    // The same rectangle and radius as the glass in drawWindowLayer(); the two must change
    // together, or the glass would no longer cover the dark window.
    painter.drawPath(roundedRect({120, 100, 400, 132}, 66));

    painter.setBrush(pick(dark, rgb(194, 182, 160), rgb(203, 190, 165)));
    painter.drawPolygon(QPolygonF({{150, 420}, {490, 420}, {448, 328}, {192, 328}}));
    const QColor opening = rgb(42, 44, 56);
    fillCircle(painter, {238, 378}, 13, opening);
    fillCircle(painter, {402, 378}, 13, opening);
    painter.setBrush(opening);
    painter.drawPath(roundedRect({298, 366, 44, 24}, 6));
    painter.fillRect(QRectF(160, 409, 320, 4), rgb(90, 64, 51));
    painter.restore();
}

// Rendered still layers, by what they show and the device pixels they cover. Cassettes are
// drawn many times a second and in every library row; their still parts are the same each time.
class LayerCache {
public:
    std::optional<QImage> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
            if (entry->first != key) continue;
            // Moves the entry to the front, so the list stays ordered by last use. The returned
            // QImage shares its pixels, costs little to copy and stays valid if the entry is
            // dropped later.
            entries_.splice(entries_.begin(), entries_, entry);
            return entries_.front().second;
        }
        return std::nullopt;
    }
    // Two threads that both missed may insert the same key twice; find() then meets the newer one
    // first, and the older one drifts to the back and is dropped.
    void insert(const std::string& key, const QImage& image) {
        std::lock_guard lock(mutex_);
        entries_.emplace_front(key, image);
        bytes_ += image.sizeInBytes();
        // Drops the least recently used images, but keeps the newest even if it alone exceeds the
        // limit.
        while (bytes_ > limit && entries_.size() > 1) {
            bytes_ -= entries_.back().second.sizeInBytes();
            entries_.pop_back();
        }
    }

private:
    // 48 MiB, or 50,331,648 bytes. A 1440 × 1000 layer takes 5,760,000 at four bytes a pixel, so
    // eight fit and a ninth pushes out the oldest.
    static constexpr qsizetype limit = qsizetype{48} << 20;
    std::mutex mutex_;
    std::list<std::pair<std::string, QImage>> entries_;
    qsizetype bytes_ = 0;
};

LayerCache& layerCache() {
    // Allocated and not deleted, so that no destructor at program exit can take the cache from a
    // drawing still under way.
    static LayerCache* cache = new LayerCache();
    return *cache;
}

// Draws `paint` (in the painter's coordinates, within `bounds`) through an image rendered once
// for these device pixels; a painter that rotates or shears draws it directly.
void drawCached(QPainter& painter, const QSizeF& size, const std::string& what, const QRectF& bounds,
                const std::function<void(QPainter&)>& paint) {
    const QTransform device = painter.deviceTransform();
    // Uneven or mirrored scales are painted directly too. A mere shift is fine and isn't part of
    // the key, so the same cassette in two places shares one image.
    if (device.type() > QTransform::TxScale || device.m11() != device.m22() || device.m11() <= 0) {
        paint(painter);
        return;
    }
    const double scale = device.m11();
    // Rounds outwards to whole pixels so that no edge is cut: at scale 2, bounds from 3.3 to 10.2
    // cover pixels 6.6 to 20.4 and become 6 to 21.
    const QRect pixels = QRectF(bounds.topLeft() * scale, bounds.size() * scale).toAlignedRect();
    // Very large layers aren't cached: 8192 × 8192 pixels would already take 256 MiB.
    if (pixels.isEmpty() || pixels.width() > 8192 || pixels.height() > 8192) {
        paint(painter);
        return;
    }
    char geometry[160];
    std::snprintf(geometry, sizeof geometry, "|%.3f|%.3f|%.4f|%d|%d|%d|%d", size.width(), size.height(), scale,
                  pixels.x(), pixels.y(), pixels.width(), pixels.height());
    // The key must tell apart everything `paint` depends on. Size, scale and pixel area are added
    // here; theme, colour and text have to be in `what`, or a stale picture would be drawn.
    const std::string key = what + geometry;
    std::optional<QImage> image = layerCache().find(key);
    if (!image) {
        QImage made(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        made.fill(Qt::transparent);
        // With the scale as its pixel ratio, the image is painted and later placed in the
        // painter's own units. The shift below brings the corner of the bounds to the image's
        // origin.
        made.setDevicePixelRatio(scale);
        QPainter layer(&made);
        layer.translate(-QPointF(pixels.topLeft()) / scale);
        paint(layer);
        // Painting ends before the image is handed to the cache, so that the copies share finished
        // pixels.
        layer.end();
        layerCache().insert(key, made);
        image = made;
    }
    painter.drawImage(QPointF(pixels.topLeft()) / scale, *image);
}

}  // namespace

uint64_t fnv1a64(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    // Reads bytes as unsigned, so that non-ASCII characters of a title hash alike on every
    // platform. The product wraps at 64 bits, as FNV-1a expects. Any change here would shift the
    // sticker of existing titles.
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

StickerJitter stickerJitter(const std::string& title) {
    const uint64_t h = fnv1a64(title);
    // Cuts the hash into four 16-bit fields, each mapped to 0 through 1. Field 1 gives a tilt of
    // 0.8 to 3.5 degrees, so a sticker is never quite straight, and field 0 its direction; fields
    // 2 and 3 shift it by up to 8 units sideways and 3 up or down. A field 1 of 0x8000 gives about
    // 2.15 degrees.
    const auto field = [h](int i) { return static_cast<double>((h >> (16 * i)) & 0xffff) / 65535.0; };
    StickerJitter jitter;
    jitter.angle = 0.8 + 2.7 * field(1);
    if (field(0) < 0.5) jitter.angle = -jitter.angle;
    jitter.dx = (field(2) - 0.5) * 16;
    jitter.dy = (field(3) - 0.5) * 6;
    return jitter;
}

namespace CassetteDrawing {

namespace {
void paintSticker(QPainter& painter, const QSizeF& size, const CassetteState& state, bool dark);
}  // namespace

Frame packs(double progress) {
    // The comparison also turns a progress that is not a number into 0.
    const double p = progress > 0 ? std::min(progress, 1.0) : 0;
    Frame frame;
    // Tape moves in proportion to area, not radius, hence the roots: at 0.25 the left pack still
    // holds three quarters of the tape, and at 0.5 both are equal. Angles, meter and lamp are left
    // for the caller to set.
    frame.leftRadius = std::sqrt(hubRadiusSquared + tapeAreaSquared * (1 - p));
    frame.rightRadius = std::sqrt(hubRadiusSquared + tapeAreaSquared * p);
    return frame;
}

void draw(QPainter& painter, const QSizeF& size, const Frame& frame, bool dark, TapeColor color) {
    // Names the two values besides the size that drawStillBody() depends on.
    const std::string key = "body|" + std::to_string(static_cast<int>(dark)) + "|" + tapeColorName(color);
    drawCached(painter, size, key, QRectF(QPointF(0, 0), size),
               [&](QPainter& layer) { drawStillBody(layer, size, dark, color); });
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    applyBodyTransform(painter, size);
    drawWindowLayer(painter, frame);
    drawReel(painter, {210, 166}, frame.leftAngle);
    drawReel(painter, {430, 166}, frame.rightAngle);
    // Without a meter value there are no bars at all, whereas a value of 0 draws all twelve dim. A
    // value of 0.3 gives 3.6, rounded to 4 lit bars.
    if (frame.meter) {
        const long lit = std::lround(12 * std::clamp(*frame.meter, 0.0, 1.0));
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 12; ++i) {
            painter.setBrush(rgb(255, 244, 232, i < lit ? 0.95 : 0.25));
            painter.drawPath(roundedRect({155.0 + 28 * i, 254, 22, 8}, 4));
        }
    }
    if (frame.lamp > 0) {
        const double lamp = std::min(frame.lamp, 1.0);
        QRadialGradient glow(QPointF(92, 356), 22);
        // The glow keeps its full strength out to 6 units and fades to nothing at 22. At a lamp of
        // 0.5 it starts at an opacity of 0.225 and the disc over it has 0.65; at 0 neither is
        // drawn.
        glow.setColorAt(6.0 / 22, rgb(255, 59, 48, 0.45 * lamp));
        glow.setColorAt(1, rgb(255, 59, 48, 0));
        fillCircle(painter, {92, 356}, 22, glow);
        fillCircle(painter, {92, 356}, 9, rgb(255, 59, 48, 0.3 + 0.7 * lamp));
    }
    painter.restore();
}

void drawSticker(QPainter& painter, const QSizeF& size, const CassetteState& state, bool dark, bool blankSticker) {
    if (state.title.empty() && !blankSticker) return;
    const std::string clock = showsDuration(state) ? formatLengthTime(state.duration) : std::string();
    // Holds the clock as text, not the raw duration, so that the sticker is rendered again only
    // when the visible time changes.
    const std::string key = "sticker|" + std::to_string(static_cast<int>(dark)) + "|" + tapeColorName(state.color) +
                            "|" + clock + "|" + state.title;
    const double unit = fit(size).unit;
    // The shadow reaches past the sticker by its blur of 2 and is moved down by 1.5. The margins
    // leave room for that, because whatever lies outside the bounds is missing from the cached
    // image.
    const QRectF bounds = stickerOutline(size, state.title).boundingRect().adjusted(-4 * unit, -4 * unit, 4 * unit, 6 * unit);
    drawCached(painter, size, key, bounds, [&](QPainter& layer) { paintSticker(layer, size, state, dark); });
}

namespace {

void paintSticker(QPainter& painter, const QSizeF& size, const CassetteState& state, bool dark) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Combined with the painter's present transform, not put in its place: a cached layer's
    // painter already carries the shift to the image's corner.
    painter.setTransform(stickerTransform(size, stickerJitter(state.title)), true);

    softShadow(painter, stickerRect, 5, 2, {0, 1.5}, 0.18);
    painter.setBrush(pick(dark, rgb(239, 230, 214), rgb(255, 246, 236)));
    painter.drawPath(roundedRect(stickerRect, 5));
    QColor line = labelBottomColor(state.color);
    line.setAlphaF(0.25f);
    painter.fillRect(QRectF(stickerRect.left() + 16, stickerRect.bottom() - 9 - 1.5, stickerRect.width() - 32, 1.5),
                     line);

    // The row sits on the sticker's bottom, 20 in from the sides and 4 up, on one baseline.
    const double left = stickerRect.left() + 20;
    const double right = stickerRect.right() - 20;
    const QColor ink = rgb(27, 29, 41);
    std::optional<TabularText> clock;
    if (showsDuration(state)) clock.emplace(stickerFont(24), QString::fromStdString(formatLengthTime(state.duration)));

    QFont titleFont = stickerFont(36);
    const QString title = QString::fromStdString(state.title);
    // The sticker offers 456 units between its side margins; a clock 60 wide takes 74 with its gap
    // and leaves 382.
    const double room = right - left - (clock ? clock->width() + 14 : 0);
    // A long title shrinks to fit, down to 55 %; beyond that it is cut short.
    const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title);
    // A title 570 wide in 456 units of room gets 28.8, rounded to 29 pixels. One of 1000 would
    // need 16.4, so it stops at the floor of 19.8, rounded to 20, and is elided below.
    if (titleWidth > room) titleFont = stickerFont(std::max(36 * 0.55, 36 * room / titleWidth));
    const QFontMetricsF titleMetrics(titleFont);
    // The deeper descent of the two fonts sets the shared baseline, so neither text hangs into the
    // 4 units kept free at the bottom.
    const double descent = std::max(titleMetrics.descent(), clock ? clock->descent() : 0.0);
    const double baseline = stickerRect.bottom() - 4 - descent;

    painter.setPen(ink);
    painter.setFont(titleFont);
    painter.drawText(QPointF(left, baseline), titleMetrics.elidedText(title, Qt::ElideRight, room));
    if (clock) {
        // Multiplied into the present opacity so that a faded painter stays faded; restore()
        // undoes it.
        painter.setOpacity(painter.opacity() * 0.8);
        clock->draw(painter, QPointF(right - clock->width(), baseline));
    }
    painter.restore();
}

}  // namespace

void drawCassette(QPainter& painter, const QSizeF& size, const CassetteState& state, const Frame& frame, bool dark,
                  bool blankSticker) {
    // The sticker overlaps the label, so it has to come after the body.
    draw(painter, size, frame, dark, state.color);
    drawSticker(painter, size, state, dark, blankSticker);
}

QPolygonF stickerOutline(const QSizeF& size, const std::string& title) {
    // Maps the rectangle's corners through the transform that paintSticker() uses, giving the
    // tilted shape in the coordinates of `size`. drawSticker() takes its cache bounds from it.
    return stickerTransform(size, stickerJitter(title)).map(QPolygonF(stickerRect));
}

}  // namespace CassetteDrawing

}  // namespace tovik
