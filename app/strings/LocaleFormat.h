// Numbers, dates and durations as the application's language writes them on screen. Numbers
// written into files are not these: files use the C locale.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovik::LocaleFormat {

// A whole number with the locale's digit grouping ("1.234" in Dutch, "1,234" in English).
std::string integer(int64_t value, std::string_view locale);
// A number with at most `maxFractionDigits` decimals, trailing zeros dropped.
std::string decimal(double value, int maxFractionDigits, std::string_view locale);
// A fraction (0.42) as a whole percentage in the locale's own form ("42%", "42 %", "%42").
std::string percent(double fraction, std::string_view locale);

// A moment by a date skeleton ("dMMM", "d MMM y j:mm", "EEEE"): the fields the skeleton names in
// the locale's own order and punctuation. `timeZone` is an Olson name; empty means the system's.
std::string date(std::chrono::system_clock::time_point moment, std::string_view skeleton,
                 std::string_view locale, std::string_view timeZone = {});

enum class UnitStyle {
    abbreviated,  // "1 hr, 2 min"
    full,         // "1 hour, 2 minutes"
};

enum DurationUnits : unsigned {
    hours = 1,
    minutes = 2,
    seconds = 4,
};

// A duration in the allowed units, largest first, rounded to the smallest allowed one; parts that
// come out zero are left out, a duration of zero shows the smallest unit. Negative counts as zero.
std::string duration(double totalSeconds, unsigned units, UnitStyle style, std::string_view locale);

}  // namespace tovik::LocaleFormat
