// The drawn cassette probed pixel by pixel: the tape packs' radii, the lit meter segments, the
// appearance's colours and the sticker, which tilts the same way for a title wherever it shows.
#include "app/drawing/CassetteDrawing.h"
#include "app/drawing/CassetteState.h"
#include "app/drawing/TapeColors.h"
#include "app/ui/ReelMotion.h"
#include "tests/app/ui/UiTestSupport.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace tovik {
namespace {

using Mode = CassetteState::Mode;

// Two pixels per design unit; the body starts 40 units in from the design space's corner.
constexpr double scale = 2;

QImage render(const CassetteState& state, bool dark = false, bool blankSticker = false) {
    test::offscreenApplication();
    QImage image(static_cast<int>(720 * scale), static_cast<int>(500 * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    ReelMotion motion;
    CassetteDrawing::drawCassette(painter, image.size(), state, makeCassetteFrame(motion, test::at(0), state, true),
                                  dark, blankSticker);
    return image;
}

QColor body(const QImage& image, double x, double y) {
    return image.pixelColor(static_cast<int>((40 + x) * scale), static_cast<int>((40 + y) * scale));
}

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// How far the tape-brown pack reaches below a reel's centre (the window clips it above 232).
double packRadius(const QImage& image, double centreX) {
    double y = 166 + 36;  // just outside the cream reel
    while (y < 232 && near(body(image, centreX, y), QColor(90, 64, 51), 28)) y += 0.5;
    return y - 166;
}

int litSegments(const QImage& image) {
    int lit = 0;
    for (int i = 0; i < 12; ++i) lit += body(image, 155 + 28 * i + 11, 258).lightness() > 220 ? 1 : 0;
    return lit;
}

TEST(CassetteDrawingTests, PacksShowHowFarTheTapeHasRun) {
    struct Case {
        Mode mode;
        double position;
        double left;
        double right;
    };
    for (const Case& c : {Case{Mode::stopped, 0, 64, 41}, Case{Mode::stopped, 600, 41, 64},
                          Case{Mode::recording, 3600, 44.8, 61.4}, Case{Mode::recordingPaused, 3600, 44.8, 61.4}}) {
        CassetteState state;
        state.mode = c.mode;
        state.position = c.position;
        state.duration = 600;
        const QImage image = render(state);
        // The winding groove and the glass darken the brown a little; the edge is within a pixel.
        EXPECT_NEAR(packRadius(image, 210), c.left, 1.0) << c.position;
        EXPECT_NEAR(packRadius(image, 430), c.right, 1.0) << c.position;
    }
}

TEST(CassetteDrawingTests, MeterLightsSegmentsForTheLevelOnlyWhileRecording) {
    struct Case {
        Mode mode;
        float level;
        int lit;
        bool shown;
    };
    for (const Case& c : {Case{Mode::recording, 0.03f, 4, true}, Case{Mode::recording, 0.34f, 12, true},
                          Case{Mode::recording, 0, 0, true}, Case{Mode::playing, 0.5f, 0, false}}) {
        CassetteState state;
        state.mode = c.mode;
        state.level = c.level;
        const QImage image = render(state);
        EXPECT_EQ(litSegments(image), c.lit) << c.level;
        // The last segment, lit or faint, shows over the label; without a meter the label is plain.
        const QColor unlit = body(image, 155 + 28 * 11 + 11, 258);
        const QColor plainLabel = body(image, 155 + 28 * 11 + 11, 250);
        EXPECT_EQ(!near(unlit, plainLabel, 6), c.shown) << c.level;
    }
}

TEST(CassetteDrawingTests, DarkAppearanceDarkensShellAndPaperButNotTheLabel) {
    CassetteState state;
    state.title = "Overleg";
    state.color = TapeColor::green;
    const QImage light = render(state, false);
    const QImage dark = render(state, true);
    const QPointF shell(300, 320);
    const QPointF label(60, 200);
    EXPECT_GT(body(light, shell.x(), shell.y()).lightness(), body(dark, shell.x(), shell.y()).lightness());
    EXPECT_EQ(body(light, label.x(), label.y()), body(dark, label.x(), label.y()));
    // The label is the tape colour's gradient, between its two stops.
    const QColor sample = body(light, label.x(), label.y());
    EXPECT_TRUE(sample.green() <= labelTopColor(TapeColor::green).green() &&
                sample.green() >= labelBottomColor(TapeColor::green).green());
}

TEST(CassetteDrawingTests, StickerShowsForATitleOrWhenBlankIsAsked) {
    CassetteState state;
    const QPointF stickerCentre(320, 68);  // design (360, 108) in body units
    const auto paper = [&](const QImage& image) {
        return near(body(image, stickerCentre.x(), stickerCentre.y()), QColor(255, 246, 236), 12);
    };
    EXPECT_FALSE(paper(render(state)));
    EXPECT_TRUE(paper(render(state, false, true)));
    state.title = "x";
    EXPECT_TRUE(paper(render(state)));
}

// The tilt of the sticker's top edge, in degrees.
double tilt(const QPolygonF& outline) {
    const QPointF edge = outline[1] - outline[0];
    return std::atan2(edge.y(), edge.x()) * 180 / M_PI;
}

TEST(CassetteDrawingTests, TheSameTitleTiltsTheSameWayAtEverySize) {
    // FNV-1a of the UTF-8 bytes, its four 16-bit fields from the lowest up.
    struct Case {
        const char* title;
        double angle;
        double dx;
        double dy;
    };
    for (const Case& c : {Case{"", -2.193609521629664, 1.805813687342642, 1.7800411993591208},
                          Case{"Overleg", -3.1114488441290913, -3.3248798352025632, -0.026413366903181412}}) {
        const StickerJitter jitter = stickerJitter(c.title);
        EXPECT_NEAR(jitter.angle, c.angle, 1e-12);
        EXPECT_NEAR(jitter.dx, c.dx, 1e-12);
        EXPECT_NEAR(jitter.dy, c.dy, 1e-12);
        for (QSizeF size : {QSizeF(56, 56 / 1.44), QSizeF(420, 420 / 1.44), QSizeF(940, 940 / 1.44), QSizeF(900, 300)})
            EXPECT_NEAR(tilt(CassetteDrawing::stickerOutline(size, c.title)), c.angle, 1e-9) << size.width();
    }
    for (const char* title : {"a", "Weekstart", "Gesprek met de klant", "Ωmega", "1", "2"}) {
        const double angle = std::abs(stickerJitter(title).angle);
        EXPECT_TRUE(angle >= 0.8 && angle <= 3.5) << title;
    }
}

}  // namespace
}  // namespace tovik
