/*
 * Writes numbers, percentages, dates and durations as a locale does, through ICU. Each function
 * builds its formatter anew from the locale's name, so calls share no state here. ICU's status
 * code runs through a chain of calls, and a call that finds an earlier failure in it does nothing,
 * so one check at the end covers several steps. When that check fails, numbers fall back to plain
 * digits, dates and durations to an empty string.
 */
#include "app/strings/LocaleFormat.h"

#include <unicode/dtptngen.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tovik::LocaleFormat {

namespace {

// Copied into a string first, because ICU expects a terminating zero and a string_view need not
// have one.
icu::Locale localeOf(std::string_view name) { return icu::Locale::createFromName(std::string(name).c_str()); }

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
}

}  // namespace

// Groups the digits by locale: 1234567 becomes 1,234,567 in English and 1.234.567 in Dutch.
std::string integer(int64_t value, std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatted = icu::number::NumberFormatter::withLocale(localeOf(locale)).formatInt(value, status);
    icu::UnicodeString text = formatted.toString(status);
    return U_SUCCESS(status) ? utf8(text) : std::to_string(value);
}

std::string decimal(double value, int maxFractionDigits, std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatted = icu::number::NumberFormatter::withLocale(localeOf(locale))
                         .precision(icu::number::Precision::maxFraction(std::max(0, maxFractionDigits)))
                         .formatDouble(value, status);
    icu::UnicodeString text = formatted.toString(status);
    return U_SUCCESS(status) ? utf8(text) : std::to_string(value);
}

// Takes a fraction. The percent unit only adds the sign, so the scale has to multiply by 100:
// 0.256 becomes 25.6 and is rounded to 26%.
std::string percent(double fraction, std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatted = icu::number::NumberFormatter::withLocale(localeOf(locale))
                         .unit(icu::NoUnit::percent())
                         .scale(icu::number::Scale::powerOfTen(2))
                         .precision(icu::number::Precision::integer())
                         .formatDouble(fraction, status);
    icu::UnicodeString text = formatted.toString(status);
    return U_SUCCESS(status) ? utf8(text) : std::to_string(std::lround(fraction * 100)) + "%";
}

// The skeleton names just the wanted fields, such as yMMMd; the locale decides their order and
// punctuation. An empty time zone means ICU's default one.
std::string date(std::chrono::system_clock::time_point moment, std::string_view skeleton,
                 std::string_view locale, std::string_view timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale where = localeOf(locale);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(where, status));
    // Checked before the generator is used, as it may be null after a failure.
    if (U_FAILURE(status)) return {};
    icu::UnicodeString pattern = generator->getBestPattern(unicode(skeleton), status);
    icu::SimpleDateFormat format(pattern, where, status);
    if (U_FAILURE(status)) return {};
    // The format takes ownership of the zone. ICU answers an unknown name with a zone that behaves
    // as GMT.
    if (!timeZone.empty()) format.adoptTimeZone(icu::TimeZone::createTimeZone(unicode(timeZone)));
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    icu::UnicodeString text;
    format.format(UDate(milliseconds), text);
    return utf8(text);
}

std::string duration(double totalSeconds, unsigned units, UnitStyle style, std::string_view locale) {
    if (!(units & (hours | minutes | seconds))) units = seconds;
    if (!std::isfinite(totalSeconds) || totalSeconds < 0) totalSeconds = 0;
    // Rounding to the smallest requested unit comes before the splitting, so that it carries over:
    // 3599 seconds in hours and minutes become 3600, thus 1 hour and not 60 minutes.
    double smallest = (units & seconds) ? 1 : (units & minutes) ? 60 : 3600;
    // Bounded so that a hostile length cannot overflow the parts.
    double rounded = std::min(std::round(totalSeconds / smallest) * smallest, 1e12);
    int64_t rest = int64_t(rounded);

    struct Part {
        unsigned unit;
        int64_t size;
        icu::MeasureUnit* (*make)(UErrorCode&);
    };
    // Must run from large to small, since each part takes its share and leaves the rest to the
    // next.
    const Part parts[] = {{hours, 3600, icu::MeasureUnit::createHour},
                          {minutes, 60, icu::MeasureUnit::createMinute},
                          {seconds, 1, icu::MeasureUnit::createSecond}};
    UErrorCode status = U_ZERO_ERROR;
    std::vector<icu::Measure> measures;
    const Part* last = nullptr;
    for (const Part& part : parts) {
        if (!(units & part.unit)) continue;
        last = &part;
        int64_t count = rest / part.size;
        rest -= count * part.size;
        // Parts of zero are left out, so 3600 seconds give just 1 hour. The measure takes
        // ownership of the unit made here.
        if (count > 0) measures.emplace_back(icu::Formattable(count), part.make(status), status);
    }
    // Nothing counted, as with 20 seconds in minutes: shows 0 of the smallest requested unit. The
    // first line guarantees at least one unit, so last is set.
    if (measures.empty()) measures.emplace_back(icu::Formattable(int64_t{0}), last->make(status), status);
    if (U_FAILURE(status)) return {};

    icu::MeasureFormat format(localeOf(locale), style == UnitStyle::full ? UMEASFMT_WIDTH_WIDE : UMEASFMT_WIDTH_SHORT,
                              status);
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(measures.data(), int32_t(measures.size()), text, position, status);
    return U_SUCCESS(status) ? utf8(text) : std::string();
}

}  // namespace tovik::LocaleFormat
