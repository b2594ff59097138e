// Tape colours as the sidecar stores them, how far a tape has run, and the times and lengths it shows.
#include "app/drawing/CassetteState.h"
#include "app/drawing/TapeColors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovik {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using Mode = CassetteState::Mode;

TEST(TapeColorTests, StoredNamesReadBackExactlyAndRedIsNeverWritten) {
    struct Case {
        const char* stored;
        std::optional<TapeColor> read;
    };
    for (const Case& c : {Case{"navy", TapeColor::navy}, Case{"Navy", std::nullopt}, Case{"", std::nullopt},
                          Case{"purple", TapeColor::purple}, Case{"blue ", std::nullopt}, Case{"red", TapeColor::red}}) {
        EXPECT_EQ(tapeColorNamed(c.stored), c.read) << c.stored;
    }
    EXPECT_EQ(tapeColorStoredName(TapeColor::red), std::nullopt);
    for (TapeColor color : allTapeColors) {
        if (auto name = tapeColorStoredName(color)) {
            EXPECT_EQ(tapeColorNamed(*name), color);
        }
    }
}

TEST(TapeColorTests, PickersListSevenColoursInOrderWithNamesAndLabelStops) {
    const std::vector<std::string> names{"red", "orange", "yellow", "green", "blue", "purple", "navy"};
    ASSERT_EQ(allTapeColors.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(tapeColorName(allTapeColors[i]), names[i]);
    EXPECT_EQ(tapeColorLocalizedName(TapeColor::navy), "Marineblauw");
    EXPECT_EQ(labelTopColor(TapeColor::navy), QColor(0x45, 0x4B, 0x7E));
    EXPECT_EQ(labelBottomColor(TapeColor::red), QColor(0xD5, 0x45, 0x2A));
}

TEST(CassetteProgressTests, RecordingFillsTowardsFullAndPlaybackFollowsPosition) {
    struct Case {
        Mode mode;
        double position;
        double duration;
        double progress;
    };
    const double hour = 1 - std::exp(-2.0);
    for (const Case& c : {Case{Mode::recording, 0, 0, 0}, Case{Mode::recording, 3600, 0, hour},
                          Case{Mode::recordingPaused, 3600, 10, hour}, Case{Mode::recording, nan, 0, 0},
                          Case{Mode::recording, 1800 * std::log(2.0), 0, 0.5}, Case{Mode::stopped, 10, 0, 0},
                          Case{Mode::stopped, 10, nan, 0}, Case{Mode::playing, 30, 120, 0.25},
                          Case{Mode::stopped, 500, 120, 1}, Case{Mode::playing, -5, 120, 0},
                          Case{Mode::playing, nan, 120, 0}}) {
        CassetteState state;
        state.mode = c.mode;
        state.position = c.position;
        state.duration = c.duration;
        EXPECT_NEAR(state.progress(), c.progress, 1e-12)
            << static_cast<int>(c.mode) << " at " << c.position << " of " << c.duration;
    }
}

TEST(DurationTextTests, PlaybackTimeTruncatesSwitchesToHoursAtAnHourAndCountsNonsenseAsZero) {
    struct Case {
        double seconds;
        const char* text;
    };
    for (const Case& c : {Case{3599.4, "59:59"}, Case{3600, "1:00:00"}, Case{-3, "0:00"}, Case{nan, "0:00"},
                          Case{INFINITY, "0:00"}, Case{5, "0:05"}, Case{754, "12:34"}, Case{3723, "1:02:03"},
                          Case{36000, "10:00:00"}, Case{0.5, "0:00"}, Case{1.5, "0:01"},
                          Case{1.6, "0:01"}, Case{3599.5, "59:59"}}) {
        EXPECT_EQ(formatPlaybackTime(c.seconds), c.text) << c.seconds;
    }
}

// "m:ss" or "h:mm:ss" back to seconds.
int clockSeconds(const std::string& text) {
    int total = 0;
    size_t start = 0;
    for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
        total = total * 60 + std::stoi(text.substr(start, colon - start));
    return total * 60 + std::stoi(text.substr(start));
}

// One length, one reading: the list's text, the cassette's sticker, the player's remaining time
// before it plays and its elapsed time at the end. Between, elapsed and remaining add up to it.
TEST(DurationTextTests, ALengthReadsTheSameInTheListOnTheCassetteAndOnThePlayer) {
    struct Case {
        double seconds;
        const char* list;
        const char* clock;
    };
    for (const Case& c : {Case{24.9, "25 sec", "0:25"}, Case{24.5, "25 sec", "0:25"}, Case{24.4, "24 sec", "0:24"},
                          Case{59.5, "1 min", "1:00"}, Case{0.4, "0 sec", "0:00"}, Case{3599.5, "1 hr", "1:00:00"},
                          Case{3599.4, "60 min", "59:59"}, Case{3725.6, "1 hr, 2 min", "1:02:06"},
                          Case{nan, "0 sec", "0:00"}, Case{-3, "0 sec", "0:00"}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatLengthText(c.seconds, "en"), c.list);
        EXPECT_EQ(formatLengthTime(c.seconds), c.clock);
        EXPECT_EQ(formatElapsedTime(c.seconds, 0), "0:00");
        EXPECT_EQ(formatRemainingTime(c.seconds, 0), c.clock);
        if (!(c.seconds > 0)) continue;
        // The player leaves its position at the length when it reaches the end.
        EXPECT_EQ(formatElapsedTime(c.seconds, c.seconds), c.clock);
        EXPECT_EQ(formatRemainingTime(c.seconds, c.seconds), "0:00");
        EXPECT_EQ(formatElapsedTime(c.seconds, c.seconds + 4), c.clock);
        for (double position = 0; position < c.seconds; position += c.seconds / 97) {
            EXPECT_EQ(clockSeconds(formatElapsedTime(c.seconds, position)) +
                          clockSeconds(formatRemainingTime(c.seconds, position)),
                      clockSeconds(c.clock))
                << position;
        }
    }
    // A position the player cannot report counts as the start.
    EXPECT_EQ(formatRemainingTime(24.9, nan), "0:25");
    EXPECT_EQ(formatElapsedTime(24.9, nan), "0:00");
}

TEST(DurationTextTests, LengthTextChoosesUnitsBySizeAndRoundsTheLastHalfToEven) {
    struct Case {
        double seconds;
        const char* en;
        const char* nl;
    };
    for (const Case& c : {Case{0, "0 sec", "0 sec"}, Case{-4, "0 sec", "0 sec"}, Case{nan, "0 sec", "0 sec"},
                          Case{42, "42 sec", "42 sec"}, Case{59.4, "59 sec", "59 sec"},
                          Case{59.5, "1 min", "1 min"}, Case{90, "2 min", "2 min"},
                          Case{150, "2 min", "2 min"}, Case{3725, "1 hr, 2 min", "1 uur, 2 min"},
                          Case{3600, "1 hr", "1 uur"}, Case{7170, "2 hr", "2 uur"}}) {
        EXPECT_EQ(formatLengthText(c.seconds, "en"), c.en) << c.seconds;
        EXPECT_EQ(formatLengthText(c.seconds, "nl"), c.nl) << c.seconds;
    }
}

}  // namespace
}  // namespace tovik
