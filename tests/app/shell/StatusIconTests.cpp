// The tray icon's pictures and its clock: which picture wins, what each shows in light and dark
// panels, the clock's texts and its blink, and the paste hint's place (offscreen).
#include "app/presentation/StatusClock.h"
#include "app/presentation/StatusIcon.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

namespace tovik {
namespace {

using namespace std::chrono_literals;
using Kind = StatusIconKind;

TEST(StatusIconChoice, DictationThenRecordingThenSummaryThenTranscriptionThenDone) {
    const struct {
        bool recording, busy, summarizing, dictating, done;
        Kind kind;
    } cases[] = {
        {false, false, false, false, false, Kind::idle},
        {true, true, false, false, false, Kind::recording},  // the reel, not the bubble
        {true, false, false, true, false, Kind::dictating},  // a dictation during a recording
        {false, true, true, false, true, Kind::summarizing},
        {false, true, false, false, true, Kind::busy},
        {false, false, false, false, true, Kind::done},      // only while nothing else runs
    };
    for (const auto& item : cases) {
        EXPECT_EQ(statusIconKind(item.recording, item.busy, item.summarizing, item.dictating, item.done), item.kind)
            << statusIconKindName(item.kind);
    }
}

// The mean colour of the pixels the picture covers firmly, and how many there are.
struct Ink {
    int pixels = 0;
    int red = 0, green = 0, blue = 0;
};

Ink inkOf(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    long long red = 0, green = 0, blue = 0;
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.alpha() < 230) continue;
            ++ink.pixels;
            red += colour.red();
            green += colour.green();
            blue += colour.blue();
        }
    }
    if (ink.pixels > 0) {
        ink.red = int(red / ink.pixels);
        ink.green = int(green / ink.pixels);
        ink.blue = int(blue / ink.pixels);
    }
    return ink;
}

TEST(StatusIconDrawing, EachPictureHasItsColourAndTheIdleOnesFollowThePanel) {
    test::offscreenApplication();
    const struct {
        Kind kind;
        bool dark;
        QColor expected;
    } cases[] = {
        {Kind::idle, false, Qt::black},
        {Kind::idle, true, Qt::white},
        {Kind::busy, false, Qt::black},
        {Kind::busy, true, Qt::white},
        {Kind::recording, false, QColor(255, 59, 48)},
        {Kind::recording, true, QColor(255, 59, 48)},  // the recording reel stays red
        {Kind::dictating, false, QColor(255, 149, 0)},
        {Kind::summarizing, true, QColor(175, 82, 222)},
    };
    for (const auto& item : cases) {
        const QPixmap pixmap = statusIconPixmap(item.kind, 44, 0, item.dark);
        ASSERT_EQ(pixmap.size(), QSize(44, 44));
        const Ink ink = inkOf(pixmap);
        const std::string label = std::string(statusIconKindName(item.kind)) + (item.dark ? " dark" : " light");
        EXPECT_GT(ink.pixels, 40) << label;
        EXPECT_LT(ink.pixels, 44 * 44 / 2) << label << ": a picture of lines, not a filled square";
        EXPECT_NEAR(ink.red, item.expected.red(), 20) << label;
        EXPECT_NEAR(ink.green, item.expected.green(), 20) << label;
        EXPECT_NEAR(ink.blue, item.expected.blue(), 20) << label;
    }
}

TEST(StatusIconDrawing, TheSpokesTurnAndThePictureRepeatsEveryThirdOfATurn) {
    test::offscreenApplication();
    const QImage start = statusIconPixmap(Kind::recording, 44, 0, false).toImage();
    const QImage nextTick = statusIconPixmap(Kind::recording, 44, -reelStep, false).toImage();
    const QImage tenTicks = statusIconPixmap(Kind::recording, 44, -10 * reelStep, false).toImage();
    EXPECT_NE(start, nextTick);
    // Ten ticks, one second, turn the three spokes onto each other.
    int differing = 0;
    for (int y = 0; y < 44; ++y) {
        for (int x = 0; x < 44; ++x) {
            differing += std::abs(qAlpha(start.pixel(x, y)) - qAlpha(tenTicks.pixel(x, y))) > 8;
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST(StatusIconDrawing, TheDoneBadgeIsGreenWithAWhiteTickAndAClearRing) {
    test::offscreenApplication();
    // At eight times the tray's size: the 25 × 16 art is 7.04 pixels a unit, 31.68 pixels down.
    const QImage done = statusIconPixmap(Kind::done, 176, 0, false).toImage();
    const auto at = [&](double x, double y) { return done.pixelColor(int(x * 7.04), int(31.68 + (16 - y) * 7.04)); };
    const QColor badge = at(18.5, 13.5);
    EXPECT_EQ(badge.alpha(), 255);
    EXPECT_GT(badge.green(), 180);
    EXPECT_LT(badge.red(), 80);
    const QColor tick = at(21.35, 11.45);
    EXPECT_GT(tick.red(), 220);
    EXPECT_GT(tick.blue(), 220);
    // The cassette's top edge where it passes the badge is cut away.
    EXPECT_EQ(at(17.0, 14.8).alpha(), 0);
    EXPECT_GT(at(8.0, 14.8).alpha(), 200) << "the edge itself is there further left";
}

TEST(StatusIconDrawing, TheTrayIconCarriesBothSizesAndReadsThePanelFromThePalette) {
    test::offscreenApplication();
    const QPalette original = QGuiApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QGuiApplication::setPalette(dark);
    EXPECT_TRUE(darkPanel());
    const QIcon icon = statusIcon(false, false, false, false, false, 0);
    QGuiApplication::setPalette(original);
    EXPECT_FALSE(darkPanel());
    const auto sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(22, 22)) && sizes.contains(QSize(44, 44)));
    EXPECT_GT(inkOf(icon.pixmap(QSize(44, 44))).red, 230) << "white on the dark panel";
}

TEST(StatusClock, TextsColoursAndTheBlinkOfADictationsLastHalfMinute) {
    // A whole second of the wall clock: its first half shows the blinking clock, its second not.
    const StatusTime second{std::chrono::seconds(1'765'000'000)};
    const struct {
        const char* name;
        std::optional<std::chrono::milliseconds> recording, dictation;  // how long each runs
        std::chrono::milliseconds intoSecond;
        const char* text;
        std::optional<ClockColour> colour;
    } cases[] = {
        {"nothing runs", {}, {}, 0ms, "", {}},
        {"an hour and more", 3723s, {}, 0ms, " 1:02:03", ClockColour::red},
        {"just under an hour", 3599s, {}, 500ms, " 59:59", ClockColour::red},
        {"a clock before its start", -5s, {}, 0ms, " 00:00", ClockColour::red},
        {"dictation at 4:29, odd half", {}, 269s, 500ms, " 04:29", ClockColour::orange},
        {"dictation at 4:30, even half", {}, 270s, 0ms, " 04:30", ClockColour::orange},
        {"dictation at 4:30, odd half", {}, 270s, 500ms, " 04:30", ClockColour::clear},
        {"dictation during a recording", 600s, 12s, 0ms, " 00:12", ClockColour::orange},
    };
    for (const auto& item : cases) {
        const StatusTime now = second + item.intoSecond;
        const auto since = [&](const std::optional<std::chrono::milliseconds>& running) {
            return running ? std::optional(now - *running) : std::nullopt;
        };
        const StatusTitle title = statusTitle(since(item.recording), since(item.dictation), std::nullopt, now);
        EXPECT_EQ(title.text, item.text) << item.name;
        EXPECT_EQ(title.colour, item.colour) << item.name;
        EXPECT_EQ(title.clock, item.colour.has_value()) << item.name;
    }
}

TEST(StatusClock, ThePasteHintShowsUntilItsDeadlineAndGivesWayToAClock) {
    const StatusTime now{std::chrono::seconds(1'765'000'000)};
    EXPECT_EQ(statusTitle({}, {}, now + 1ms, now).text, " Ctrl+V");
    const StatusTitle passed = statusTitle({}, {}, now, now);
    EXPECT_EQ(passed.text, "");
    EXPECT_TRUE(passed.pasteHintExpired);
    const StatusTitle recording = statusTitle(now - 3s, {}, now + 2s, now);
    EXPECT_EQ(recording.text, " 00:03");
    EXPECT_FALSE(recording.pasteHintExpired) << "the hint waits behind the clock";
}

}  // namespace
}  // namespace tovik
