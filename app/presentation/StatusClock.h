// The clock beside the tray icon's state: what it reads while a recording or a dictation runs,
// its colour (a dictation's last half minute blinks), and the paste hint that stands in its place
// for a few seconds after a dictation could not be pasted. A tray icon has no room for text, so
// the tooltip and the menu's clock line show it. Pure functions of the times they are given.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tovik {

using StatusTime = std::chrono::system_clock::time_point;

enum class ClockColour { red, orange, clear };

struct StatusClockText {
    std::string text;
    ClockColour colour = ClockColour::red;
};

// The dictation's clock when a dictation start is given (it wins over a recording), else the
// recording's; none when neither runs. From 270 s of dictation the colour turns clear every
// other half second of the wall clock.
std::optional<StatusClockText> statusClock(std::optional<StatusTime> recordingStart,
                                           std::optional<StatusTime> dictationStart, StatusTime now);

// The paste hint, a space before the keys as beside an icon.
inline constexpr const char* pasteHintText = " Ctrl+V";
// How long a failed paste keeps the hint, and when its expiry is checked.
inline constexpr std::chrono::milliseconds pasteHintDuration{3000};
inline constexpr std::chrono::milliseconds pasteHintCheckDelay{3050};

struct StatusTitle {
    // One space and the clock text, the paste hint, or empty.
    std::string text;
    std::optional<ClockColour> colour;  // only for a clock
    bool clock = false;
    // The hint's deadline has passed: the caller forgets it.
    bool pasteHintExpired = false;
};

// A clock takes precedence over the hint; the hint shows while its deadline lies ahead.
StatusTitle statusTitle(std::optional<StatusTime> recordingStart, std::optional<StatusTime> dictationStart,
                        std::optional<StatusTime> pasteHintUntil, StatusTime now);

const char* clockColourName(ClockColour colour);

}  // namespace tovik
