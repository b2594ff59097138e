#include "app/presentation/StatusClock.h"

#include "app/presentation/StatusMenu.h"

namespace tovik {
namespace {

// Whole seconds between the two; elapsedText reads a negative count as zero.
int64_t secondsBetween(StatusTime from, StatusTime to) {
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// The dictation limit is 300 s: the clock blinks through its last half minute.
constexpr int64_t blinkFromSeconds = 270;

}  // namespace

std::optional<StatusClockText> statusClock(std::optional<StatusTime> recordingStart,
                                           std::optional<StatusTime> dictationStart, StatusTime now) {
    if (dictationStart) {
        const int64_t seconds = secondsBetween(*dictationStart, now);
        ClockColour colour = ClockColour::orange;
        if (seconds >= blinkFromSeconds) {
            const auto halfSeconds =
                std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() / 500;
            if (halfSeconds % 2 != 0) {
                colour = ClockColour::clear;
            }
        }
        return StatusClockText{elapsedText(seconds), colour};
    }
    if (recordingStart) {
        return StatusClockText{elapsedText(secondsBetween(*recordingStart, now)), ClockColour::red};
    }
    return std::nullopt;
}

StatusTitle statusTitle(std::optional<StatusTime> recordingStart, std::optional<StatusTime> dictationStart,
                        std::optional<StatusTime> pasteHintUntil, StatusTime now) {
    StatusTitle title;
    if (const auto clock = statusClock(recordingStart, dictationStart, now)) {
        title.text = " " + clock->text;
        title.colour = clock->colour;
        title.clock = true;
        return title;
    }
    if (pasteHintUntil) {
        if (*pasteHintUntil > now) {
            title.text = pasteHintText;
        } else {
            title.pasteHintExpired = true;
        }
    }
    return title;
}

const char* clockColourName(ClockColour colour) {
    switch (colour) {
    case ClockColour::red: return "red";
    case ClockColour::orange: return "orange";
    case ClockColour::clear: return "clear";
    }
    return "";
}

}  // namespace tovik
