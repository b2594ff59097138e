// The drawn cassette: one frame of it on a QPainter at any size (shell, label, window with the
// tape packs and turning hubs, meter, lamp), and the hand-written title sticker on top. The view,
// the thumbnails, the record screen, the cover picture and the tools all draw through here.
#pragma once

#include "app/library/Recording.h"

#include <QPolygonF>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QPainter;

namespace tovik {

struct CassetteState;

namespace CassetteDrawing {

// Drawing units of the 640 × 420 body inside the 720 × 500 design space.
inline constexpr double hubRadiusSquared = 1681;   // an empty reel: radius 41
inline constexpr double tapeAreaSquared = 2415;    // a full pack: radius 64
inline constexpr double tapePerSecond = 128.8052987971815;  // 41π at speed 1

struct Frame {
    double leftRadius = 64;
    double rightRadius = 41;
    double leftAngle = 0;
    double rightAngle = 0;
    std::optional<double> meter;  // 0…1; none hides the meter
    double lamp = 0;              // 0…1; 0 hides the lamp
};

// Pack radii for a tape that has run `progress` (brought into 0…1).
Frame packs(double progress);

// One frame of the cassette body, fitted and centred in `size` (aspect 1.44 : 1 of the design).
void draw(QPainter& painter, const QSizeF& size, const Frame& frame, bool dark, TapeColor color);

// The title sticker of `state` over a cassette drawn in `size`; drawn when the title is not
// empty or `blankSticker` is set.
void drawSticker(QPainter& painter, const QSizeF& size, const CassetteState& state, bool dark, bool blankSticker);

// The cassette as the views show it: the body, then the sticker.
void drawCassette(QPainter& painter, const QSizeF& size, const CassetteState& state, const Frame& frame, bool dark,
                  bool blankSticker = false);

// Where the sticker lies in `size`, for hit tests: its tilted outline.
QPolygonF stickerOutline(const QSizeF& size, const std::string& title);

}  // namespace CassetteDrawing

// The 64-bit FNV-1a hash of the bytes: the sticker's jitter and the cover key both use it.
uint64_t fnv1a64(std::string_view bytes);

// The sticker's fixed tilt (degrees, 0.8…3.5 either way) and offset (design units) for a title.
struct StickerJitter {
    double angle = 0;
    double dx = 0;
    double dy = 0;
};
StickerJitter stickerJitter(const std::string& title);

}  // namespace tovik
