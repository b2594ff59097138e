/*
 * Checks how numbers, dates and durations read in several languages. Each call passes its locale
 * as an argument, and the date calls pass the time zone too, so the expected texts do not depend
 * on the machine's settings or on a language set by another test. One fixed moment serves the date
 * cases, which differ just in skeleton and language.
 */
#include "app/strings/LocaleFormat.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

using namespace LocaleFormat;

// 5 March 2024, 14:30:00 UTC.
const auto march5 = std::chrono::system_clock::time_point(std::chrono::seconds(1709649000));

TEST(LocaleFormat, NumbersFollowTheLanguage) {
    EXPECT_EQ(integer(1234567, "nl"), "1.234.567");
    EXPECT_EQ(integer(1234567, "en"), "1,234,567");
    EXPECT_EQ(decimal(2.5, 1, "nl"), "2,5");
    EXPECT_EQ(decimal(2.5, 1, "en"), "2.5");
    // The second argument is the largest number of decimals, not a fixed one: 3.0 with two
    // decimals reads "3", without zeros.
    EXPECT_EQ(decimal(3.0, 2, "de"), "3");
    EXPECT_EQ(decimal(1.23456, 2, "fr"), "1,23");
}

TEST(LocaleFormat, DatesBySkeletonInTheLanguagesOwnOrder) {
    EXPECT_EQ(date(march5, "dMMM", "nl", "UTC"), "5 mrt");
    EXPECT_EQ(date(march5, "dMMM", "en", "UTC"), "Mar 5");
    EXPECT_EQ(date(march5, "d MMM y j:mm", "nl", "UTC"), "5 mrt 2024 14:30");
    EXPECT_EQ(date(march5, "d MMM y j:mm", "de", "UTC"), "5. März 2024, 14:30");
    EXPECT_EQ(date(march5, "EEEE", "ru", "UTC"), "вторник");
    // The "j" hour follows the locale: a 12-hour clock with its marker in American English.
    EXPECT_NE(date(march5, "j:mm", "en_US", "UTC").find("2:30"), std::string::npos);
}

TEST(LocaleFormat, DurationsInAbbreviatedAndFullUnits) {
    struct Case {
        double seconds;
        unsigned units;
        UnitStyle style;
        const char* locale;
        const char* expected;
    } cases[] = {
        {42, seconds, UnitStyle::abbreviated, "en", "42 sec"},
        {180, minutes, UnitStyle::abbreviated, "en", "3 min"},
        {3720, hours | minutes, UnitStyle::abbreviated, "en", "1 hr, 2 min"},
        {3600, hours | minutes, UnitStyle::abbreviated, "en", "1 hr"},
        {3720, hours | minutes, UnitStyle::full, "en", "1 hour, 2 minutes"},
        {3720, hours | minutes, UnitStyle::full, "nl", "1 uur en 2 minuten"},
        {89, minutes, UnitStyle::abbreviated, "en", "1 min"},
        {91, minutes, UnitStyle::abbreviated, "en", "2 min"},
        {0, hours | minutes, UnitStyle::abbreviated, "en", "0 min"},
        {-5, seconds, UnitStyle::abbreviated, "en", "0 sec"},
    };
    // Minutes round to the nearest whole one: 89 / 60 = 1.48 reads 1 and 91 / 60 = 1.52 reads 2. A
    // zero length still shows the smallest unit asked for, and a negative one counts as zero.
    for (const auto& c : cases) {
        EXPECT_EQ(duration(c.seconds, c.units, c.style, c.locale), c.expected) << c.seconds << " " << c.locale;
    }
    // Far more hours than any integer type holds, so the check asks for some text, not for a
    // particular one.
    EXPECT_FALSE(duration(1e300, hours, UnitStyle::full, "en").empty());
}

}  // namespace
}  // namespace tovik
