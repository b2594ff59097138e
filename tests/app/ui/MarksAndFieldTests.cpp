// The search field's two-way text, the record mark's shape, the palette's appearance and the
// desktop's animation setting as the settings portal reports it.
#include "app/drawing/Palette.h"
#include "app/ui/BrandMarks.h"
#include "app/ui/CassetteView.h"
#include "app/ui/ReduceMotion.h"
#include "app/ui/SearchField.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDBusVariant>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace tovik {
namespace {

TEST(SearchFieldTests, EachKeystrokeReachesTheModelAndTheModelsEchoLeavesTheCursorAlone) {
    test::offscreenApplication();
    SearchField field("Titels en transcripten");
    EXPECT_EQ(field.placeholderText(), "Titels en transcripten");
    QSignalSpy changes(&field, &SearchField::searchTextChanged);
    QTest::keyClicks(&field, "abc");
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(changes.at(0).at(0).toString(), "a");
    EXPECT_EQ(changes.at(2).at(0).toString(), "abc");

    field.setCursorPosition(1);
    field.setSearchText("abc");
    EXPECT_EQ(field.cursorPosition(), 1);
    field.setSearchText("");
    EXPECT_EQ(field.text(), "");
    field.setSearchText("overleg");
    EXPECT_EQ(field.text(), "overleg");
    // The model's own changes are not sent back to it.
    EXPECT_EQ(changes.size(), 3);
}

TEST(BrandMarkTests, RecordMarkStaysRoundAndCentredInAWideRectangle) {
    test::offscreenApplication();
    QImage image(300, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawRecordMark(painter, QRectF(0, 0, 300, 100));
    painter.end();
    int left = 300, right = -1, top = 100, bottom = -1;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x)
            if (qAlpha(image.pixel(x, y)) > 128) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    EXPECT_NEAR(right - left + 1, 100, 1);
    EXPECT_NEAR(bottom - top + 1, 100, 1);
    EXPECT_NEAR((left + right) / 2.0, 149.5, 1);
    // A ring, a gap, a disc and the hole in its middle.
    EXPECT_EQ(image.pixelColor(150, 2), QColor(210, 68, 42));
    EXPECT_EQ(qAlpha(image.pixel(150, 6)), 0);
    EXPECT_EQ(image.pixelColor(150, 20), QColor(210, 68, 42));
    EXPECT_EQ(qAlpha(image.pixel(150, 50)), 0);
}

TEST(BrandMarkTests, WordMarkSymbolScalesWithSizeAndSitsBelowTheBaseline) {
    test::offscreenApplication();
    for (double size : {40.0, 80.0}) {
        QImage image(static_cast<int>(size * 4), static_cast<int>(size * 2), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        const double baseline = size * 1.2;
        drawBrandMark(painter, QPointF(0, baseline), size, Qt::black);
        painter.end();
        int lowestRed = -1, redRows = 0;
        for (int y = 0; y < image.height(); ++y) {
            bool red = false;
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                red = red || (pixel.alpha() > 128 && pixel.red() > 2 * pixel.green());
            }
            if (red) lowestRed = y, ++redRows;
        }
        EXPECT_NEAR(redRows, size * 0.48, 2) << size;
        EXPECT_NEAR(lowestRed + 1, baseline + size * 0.02, 1.5) << size;
    }
}

TEST(PaletteTests, ColoursFollowTheAppearanceOfThePaletteThatShowsThem) {
    test::offscreenApplication();
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(42, 42, 46));
    EXPECT_FALSE(isDarkPalette(light));
    EXPECT_TRUE(isDarkPalette(dark));
    EXPECT_EQ(recordRed().resolved(light), QColor(210, 68, 42));
    EXPECT_EQ(recordRed().resolved(dark), QColor(239, 107, 75));
    EXPECT_NEAR(recordRedWash().resolved(dark).alphaF(), 0.42, 0.01);
    EXPECT_EQ(playButtonGlyph().resolved(light), QColor(Qt::white));

    // A cassette on screen takes the dark shell when its palette turns dark, without being rebuilt.
    const ReduceMotion motion;
    CassetteView view(motion);
    view.setReduceMotion(true);
    view.resize(360, 250);
    view.setPalette(light);
    const QColor before = view.grab().toImage().pixelColor(180, 230);
    view.setPalette(dark);
    const QColor after = view.grab().toImage().pixelColor(180, 230);
    EXPECT_GT(before.lightness(), after.lightness());
}

TEST(ReduceMotionTests, PortalSettingsThatSwitchAnimationsOffAskForLessMotion) {
    struct Case {
        const char* nameSpace;
        const char* key;
        QVariant value;
        std::optional<bool> reduce;
    };
    const QVariant wrappedFalse = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(false))));
    for (const Case& c : {Case{"org.gnome.desktop.interface", "enable-animations", false, true},
                          Case{"org.gnome.desktop.interface", "enable-animations", true, false},
                          Case{"org.gnome.desktop.interface", "enable-animations", wrappedFalse, true},
                          Case{"org.gnome.desktop.interface", "enable-animations", "no", std::nullopt},
                          Case{"org.kde.kdeglobals.KDE", "AnimationDurationFactor", 0.0, true},
                          Case{"org.kde.kdeglobals.KDE", "AnimationDurationFactor", 0.5, false},
                          Case{"org.gnome.desktop.interface", "gtk-theme", false, std::nullopt}}) {
        EXPECT_EQ(ReduceMotion::fromSetting(c.nameSpace, c.key, c.value), c.reduce) << c.key;
    }
}

// The desktop's setting as the settings portal on the session bus tells it, and its changes.
TEST(ReduceMotionPortalTests, FollowsTheDesktopsAnimationSettingThroughThePortal) {
    test::TempDir folder;
    const test::PrivateBus bus(folder / "bus");
    const std::string& address = bus.address();
    const std::string portal = test::shellQuote((test::sourceDir() / "tools" / "rig" / "fake-settings-portal").string());
    const int fake = std::atoi(test::runCommand(portal + " " + test::shellQuote(address) +
                                                " org.gnome.desktop.interface enable-animations false >/dev/null 2>&1 & "
                                                "echo $!")
                                   .output.c_str());
    const auto send = [&](const std::string& call) {
        return test::runCommand("dbus-send --bus=" + test::shellQuote(address) +
                                " --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop "
                                "org.freedesktop.portal.Settings." + call + " >/dev/null 2>&1")
            .status;
    };
    for (int attempt = 0; attempt < 200 && send("Read string:org.gnome.desktop.interface string:enable-animations") != 0;
         ++attempt)
        QTest::qWait(25);

    test::offscreenApplication();
    ReduceMotion setting(nullptr, QString::fromStdString(address));
    EXPECT_TRUE(QTest::qWaitFor([&] { return setting.isOn(); }, 10000));
    QSignalSpy changes(&setting, &ReduceMotion::changed);
    ASSERT_EQ(send("Set string:org.gnome.desktop.interface string:enable-animations boolean:true"), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !setting.isOn(); }, 10000));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_FALSE(changes.at(0).at(0).toBool());

    // A test's own value wins over the desktop's until it is taken back.
    setting.inject(true);
    EXPECT_TRUE(setting.isOn());
    setting.inject(std::nullopt);
    EXPECT_FALSE(setting.isOn());
    ::kill(fake, SIGTERM);
}

}  // namespace
}  // namespace tovik
