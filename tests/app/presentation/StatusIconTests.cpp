// The tray icon's pictures and its clock: which picture wins, the theme's symbolic icons, what each
// drawn picture shows and that it reads on white and black panels, the clock's texts and its
// blink, and the paste hint's place (offscreen).
#include "app/presentation/StatusClock.h"
#include "app/presentation/StatusIcon.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QIcon>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <filesystem>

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

TEST(StatusIconDrawing, EachPictureHasItsColour) {
    test::offscreenApplication();
    const struct {
        Kind kind;
        QColor expected;
    } cases[] = {
        {Kind::idle, QColor(122, 122, 122)},
        {Kind::busy, QColor(122, 122, 122)},
        {Kind::recording, QColor(255, 59, 48)},
        {Kind::dictating, QColor(224, 108, 0)},
        {Kind::summarizing, QColor(175, 82, 222)},
    };
    for (const auto& item : cases) {
        const QPixmap pixmap = statusIconPixmap(item.kind, 44, 0);
        ASSERT_EQ(pixmap.size(), QSize(44, 44));
        const Ink ink = inkOf(pixmap);
        const std::string label = statusIconKindName(item.kind);
        EXPECT_GT(ink.pixels, 40) << label;
        EXPECT_LT(ink.pixels, 44 * 44 / 2) << label << ": a picture of lines, not a filled square";
        EXPECT_NEAR(ink.red, item.expected.red(), 20) << label;
        EXPECT_NEAR(ink.green, item.expected.green(), 20) << label;
        EXPECT_NEAR(ink.blue, item.expected.blue(), 20) << label;
    }
}

// The relative luminance of a colour and the contrast of two, as the web's accessibility rules
// define them.
double luminance(const QColor& colour) {
    const auto channel = [](double value) {
        value /= 255.0;
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

double contrast(const QColor& one, const QColor& other) {
    const double a = luminance(one) + 0.05, b = luminance(other) + 0.05;
    return std::max(a, b) / std::min(a, b);
}

TEST(StatusIconDrawing, EveryDrawnPictureReadsOnAWhiteAndOnABlackPanel) {
    test::offscreenApplication();
    // The panel's colour is not known: each picture, laid on white and on black, keeps a contrast
    // of 3:1 or more with the panel in the pixels it covers firmly, nearly all of them (the done
    // badge's white tick stands on its green badge, not on the panel).
    for (const Kind kind : {Kind::idle, Kind::recording, Kind::dictating, Kind::summarizing, Kind::busy, Kind::done}) {
        const QImage picture = statusIconPixmap(kind, 44, 0).toImage().convertToFormat(QImage::Format_ARGB32);
        for (const QColor panel : {QColor(Qt::white), QColor(Qt::black)}) {
            QImage onPanel(picture.size(), QImage::Format_ARGB32);
            onPanel.fill(panel);
            QPainter painter(&onPanel);
            painter.drawImage(0, 0, picture);
            painter.end();
            int firm = 0, readable = 0;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    if (qAlpha(picture.pixel(x, y)) < 230) continue;
                    ++firm;
                    readable += contrast(onPanel.pixelColor(x, y), panel) >= 3.0;
                }
            }
            const std::string label = std::string(statusIconKindName(kind)) + (panel == Qt::white ? " on white" : " on black");
            EXPECT_GT(firm, 40) << label;
            EXPECT_GE(readable, firm * 85 / 100) << label;
        }
    }
}

TEST(StatusIconTheme, TheThemesSymbolicIconsStandInForTheDrawnOnesWhereItHasThem) {
    test::offscreenApplication();
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    // Without the icons in the theme: the drawn pictures, at both sizes.
    const QIcon drawn = statusIcon(Kind::idle, 0);
    EXPECT_TRUE(drawn.name().isEmpty());
    const auto sizes = drawn.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(22, 22)) && sizes.contains(QSize(44, 44)));

    // A theme with our symbolic icons, as the install puts them into hicolor.
    test::TempDir dir;
    const auto apps = dir / "hicolor" / "symbolic" / "apps";
    std::filesystem::create_directories(apps);
    test::writeFile(dir / "hicolor" / "index.theme",
                    "[Icon Theme]\nName=Hicolor\nDirectories=symbolic/apps\n\n[symbolic/apps]\nSize=16\n"
                    "MinSize=8\nMaxSize=512\nType=Scalable\n");
    for (const Kind kind : {Kind::idle, Kind::recording, Kind::dictating, Kind::summarizing, Kind::busy, Kind::done}) {
        const std::string name = std::string(statusIconThemeName(kind)) + ".svg";
        std::filesystem::copy_file(test::sourceDir() / "app" / "presentation" / "icons" / name, apps / name);
    }
    QIcon::setThemeSearchPaths({QString::fromStdString(dir.path().string())});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    for (const Kind kind : {Kind::idle, Kind::recording, Kind::dictating, Kind::summarizing, Kind::busy, Kind::done}) {
        const QIcon icon = statusIcon(kind, 0);
        EXPECT_TRUE(icon.name().endsWith(QStringLiteral("-symbolic"))) << statusIconKindName(kind);
        EXPECT_GT(inkOf(icon.pixmap(QSize(44, 44))).pixels, 40) << statusIconKindName(kind) << ": the file draws";
        // Kept for a person to look at, as a host shows it before it recolours it.
        const auto shots = test::buildDir() / "screenshots" / "tray-icons";
        std::filesystem::create_directories(shots);
        icon.pixmap(QSize(88, 88)).save(QString::fromStdString((shots / ("theme-" + std::string(statusIconKindName(kind)) + ".png")).string()));
    }
    EXPECT_EQ(statusIcon(Kind::idle, 0).name(), QStringLiteral("tovik-symbolic"));
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);
}

TEST(StatusIconDrawing, TheSpokesTurnAndThePictureRepeatsEveryThirdOfATurn) {
    test::offscreenApplication();
    const QImage start = statusIconPixmap(Kind::recording, 44, 0).toImage();
    const QImage nextTick = statusIconPixmap(Kind::recording, 44, -reelStep).toImage();
    const QImage tenTicks = statusIconPixmap(Kind::recording, 44, -10 * reelStep).toImage();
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
    const QImage done = statusIconPixmap(Kind::done, 176, 0).toImage();
    const auto at = [&](double x, double y) { return done.pixelColor(int(x * 7.04), int(31.68 + (16 - y) * 7.04)); };
    const QColor badge = at(18.5, 13.5);
    EXPECT_EQ(badge.alpha(), 255);
    EXPECT_GT(badge.green(), 140);
    EXPECT_LT(badge.red(), 80);
    const QColor tick = at(21.35, 11.45);
    EXPECT_GT(tick.red(), 220);
    EXPECT_GT(tick.blue(), 220);
    // The cassette's top edge where it passes the badge is cut away.
    EXPECT_EQ(at(17.0, 14.8).alpha(), 0);
    EXPECT_GT(at(8.0, 14.8).alpha(), 200) << "the edge itself is there further left";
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
