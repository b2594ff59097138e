// The days of the library list: recordings in list order (newest first) fall into sections of
// one local day each, titled relative to today ("Vandaag", "Gisteren", weekdays, dates). The
// main window's list and the tool's listing group by these, and only these, day numbers.
#pragma once

#include "app/library/Recording.h"

#include <unicode/uversion.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace tovik {

// The calendar that day titles are computed in: a locale identifier ("nl") and a time zone
// identifier ("Europe/Amsterdam"; empty for the system's current zone).
struct DayCalendar {
    std::string locale;
    std::string timeZone;

    // The preferred locale and the system's time zone.
    static DayCalendar current();
};

std::string dayTitle(Date date, Date now, const DayCalendar& calendar);

// Local day numbers in a time zone (empty: the system's current one): two moments share a day
// title exactly when they share a number, so recordings are grouped without formatting a date
// for each.
class DayNumbers {
public:
    explicit DayNumbers(const std::string& timeZone);
    ~DayNumbers();
    int32_t operator()(Date date) const;

private:
    std::unique_ptr<icu::TimeZone> zone_;
};

struct DaySection {
    std::string title;
    std::vector<Recording> recordings;
    bool operator==(const DaySection&) const = default;
};

// Consecutive recordings of one local day share a section.
std::vector<DaySection> daySections(const std::vector<Recording>& recordings, Date now, const DayCalendar& calendar);

}  // namespace tovik
