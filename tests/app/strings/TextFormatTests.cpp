/*
 * Checks how a pattern's placeholders are filled from a list of arguments, and how they are listed
 * without filling them. The tables run pattern, arguments and expected text through formatText.
 * Patterns come from translations, so faulty ones are part of the contract too.
 */
#include "app/strings/TextFormat.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

struct FormatCase {
    const char* pattern;
    TextArguments arguments;
    const char* expected;
};

// A "%d" cuts a fraction off, so 2.9 reads 2, where "%@" shows 0.25 in full. 1 << 40 does not fit
// in 32 bits, so the whole value has to come through.
TEST(TextFormat, FillsPlaceholdersByOrderAndByNumber) {
    const FormatCase cases[] = {
        {"Samenvatten… %@%%", {"42"}, "Samenvatten… 42%"},
        {"Opname %1$@ %2$@", {"5 mrt", "14.30"}, "Opname 5 mrt 14.30"},
        {"%2$@ — %1$@", {"first", "second"}, "second — first"},
        {"Stap %1$@ van %2$@", {3, 5}, "Stap 3 van 5"},
        {"%d van %d", {2.9, int64_t{-7}}, "2 van -7"},
        {"%ld items, %lld bytes", {4, 1LL << 40}, "4 items, 1099511627776 bytes"},
        {"Spreker %@", {1}, "Spreker 1"},
        {"%@ s", {0.25}, "0.25 s"},
        {"%@ en %@", {"a", "b"}, "a en b"},
        {"%1$@ en %1$@", {"x"}, "x en x"},
        {"100%% klaar: %@", {"ja"}, "100% klaar: ja"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatText(c.pattern, c.arguments), c.expected) << c.pattern;
}

// An empty argument list skips formatting altogether: even "%%" stays double.
TEST(TextFormat, WithoutArgumentsTheTextStaysAsItIs) {
    EXPECT_EQ(formatText("Spraakmodellen downloaden… %@", {}), "Spraakmodellen downloaden… %@");
    EXPECT_EQ(formatText("50%% %@", {}), "50%% %@");
}

// What cannot be filled stays as written and uses up no argument: in "%0$@ %@" the second
// placeholder still gets "a". The eleven-digit number is larger than a 32-bit index can hold.
TEST(TextFormat, FaultyPlaceholdersShowInsteadOfCrashing) {
    const FormatCase cases[] = {
        {"%@ en %@", {"a"}, "a en %@"},
        {"%3$@ of %1$@", {"a"}, "%3$@ of a"},
        {"%0$@ %@", {"a"}, "%0$@ a"},
        {"%99999999999$@", {"a"}, "%99999999999$@"},
        {"50% korting %@", {"nu"}, "50% korting nu"},
        {"%s en %x", {"a"}, "%s en %x"},
        {"eind %", {"a"}, "eind %"},
        {"eind %1$", {"a"}, "eind %1$"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatText(c.pattern, c.arguments), c.expected) << c.pattern;
}

TEST(TextFormat, PlaceholdersAreListedAsWritten) {
    EXPECT_EQ(textPlaceholders("Samenvatten… %@%%"), (std::vector<std::string>{"%@"}));
    EXPECT_EQ(textPlaceholders("%2$@ van %1$@, %d%%"), (std::vector<std::string>{"%2$@", "%1$@", "%d"}));
    EXPECT_TRUE(textPlaceholders("100%% en 50% zonder").empty());
}

}  // namespace
}  // namespace tovik
