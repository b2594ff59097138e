#include "app/library/DaySections.h"

#include "app/files/RecordingDates.h"
#include "app/strings/StringTable.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace tovik {

namespace {

struct DayFields {
    int32_t julianDay = 0;
    int32_t year = 0;
};

std::optional<DayFields> dayFields(Date date, const DayCalendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone* zone = calendar.timeZone.empty()
                              ? icu::TimeZone::createDefault()
                              : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZone));
    std::unique_ptr<icu::Calendar> icuCalendar(
        icu::Calendar::createInstance(zone, icu::Locale(calendar.locale.c_str()), status));
    if (U_FAILURE(status)) return std::nullopt;
    icuCalendar->setTime(
        static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count()),
        status);
    DayFields fields;
    fields.julianDay = icuCalendar->get(UCAL_JULIAN_DAY, status);
    fields.year = icuCalendar->get(UCAL_EXTENDED_YEAR, status);
    if (U_FAILURE(status)) return std::nullopt;
    return fields;
}

std::string capitalisedWords(const std::string& text, const std::string& locale) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toTitle(nullptr, icu::Locale(locale.c_str()));
    std::string out;
    unicode.toUTF8String(out);
    return out;
}


}  // namespace

DayCalendar DayCalendar::current() { return DayCalendar{preferredLocale(), {}}; }

std::string dayTitle(Date date, Date now, const DayCalendar& calendar) {
    const auto day = dayFields(date, calendar);
    const auto today = dayFields(now, calendar);
    if (day && today) {
        const int32_t days = today->julianDay - day->julianDay;
        if (days == 0) return localizedText("library.today", "Vandaag");
        if (days == 1) return localizedText("library.yesterday", "Gisteren");
        if (days >= 2 && days <= 6)
            return capitalisedWords(formatDateSkeleton(date, "EEEE", calendar.locale, calendar.timeZone),
                                    calendar.locale);
        if (day->year == today->year)
            return capitalisedWords(formatDateSkeleton(date, "EEEEdMMMM", calendar.locale, calendar.timeZone),
                                    calendar.locale);
    }
    return formatDateSkeleton(date, "dMMMMy", calendar.locale, calendar.timeZone);
}

DayNumbers::DayNumbers(const std::string& timeZone)
    : zone_(timeZone.empty() ? icu::TimeZone::createDefault()
                             : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone))) {}

DayNumbers::~DayNumbers() = default;

int32_t DayNumbers::operator()(Date date) const {
    const double millis = double(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
    int32_t raw = 0, daylight = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone_->getOffset(millis, false, raw, daylight, status);
    if (U_FAILURE(status)) raw = daylight = 0;
    return int32_t(std::floor((millis + raw + daylight) / 86'400'000.0));
}

std::vector<DaySection> daySections(const std::vector<Recording>& recordings, Date now, const DayCalendar& calendar) {
    std::vector<DaySection> sections;
    const DayNumbers dayOf(calendar.timeZone);
    int32_t day = 0;
    for (const Recording& recording : recordings) {
        const int32_t number = dayOf(recording.date);
        if (sections.empty() || number != day) sections.push_back(DaySection{dayTitle(recording.date, now, calendar), {}});
        day = number;
        sections.back().recordings.push_back(recording);
    }
    return sections;
}

}  // namespace tovik
