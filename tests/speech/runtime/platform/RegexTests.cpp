/*
 * Checks how Pattern matches UTF-8 text and reports the results. Matches carry half-open byte
 * ranges, and the UTF-16 variants give the same spans in code units. Index 0 of the captures is
 * the whole match, and groups follow from 1.
 */
#include "speech/runtime/platform/Regex.h"

#include <gtest/gtest.h>

using namespace tovik;

TEST(Regex, GroupThatTookNoPartHasNeitherRangeNorText) {
    const Pattern pattern("a(b)?c");
    const auto without = pattern.firstMatch("xac");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->range(), (std::pair<size_t, size_t>(1, 3)));
    EXPECT_FALSE(without->captures[1].range);
    EXPECT_FALSE(without->captures[1].substring);
    const auto with = pattern.firstMatch("abc");
    ASSERT_TRUE(with);
    EXPECT_EQ(with->captures[1].substring, "b");
    // The pattern has one group, so 0 and 1 are the valid indexes; others give an empty capture
    // instead of failing.
    for (int64_t outside : {int64_t{-1}, int64_t{2}}) {
        EXPECT_FALSE((*with)[outside].range);
        EXPECT_FALSE((*with)[outside].substring);
    }
}

TEST(Regex, WholeMatchRefusesATrailingLineBreakAndPrefixMatchIsAnchored) {
    const Pattern abc("abc");
    EXPECT_FALSE(abc.wholeMatch("abc\n"));
    EXPECT_TRUE(abc.wholeMatch("abc"));
    EXPECT_TRUE(wholeMatch("abc", abc));
    // Alternation stays inside the wrapped group.
    EXPECT_FALSE(Pattern("a|b").wholeMatch("ab"));
    // "b" does occur at offset 1, but a prefix match must start at 0.
    EXPECT_FALSE(Pattern("b").prefixMatch("abc"));
    const auto prefix = Pattern("ab").prefixMatch("abc");
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->substring(), "ab");
}

TEST(Regex, Utf16OffsetsCountCodeUnitsWhileRangesCountBytes) {
    const std::string accented = "e\xCC\x81";  // e + U+0301
    const auto grapheme = Pattern("\\X").firstUTF16Match(accented);
    ASSERT_TRUE(grapheme);
    // \X takes the letter and its accent as one grapheme: two UTF-16 units, though three bytes.
    EXPECT_EQ(grapheme->captures[0].range, (std::pair<int64_t, int64_t>(0, 2)));

    const std::string text = "\xF0\x9F\x98\x80 x\xC3\xA9y";  // U+1F600, space, x, é, y
    const auto all = Pattern("[a-z\\u00e9]+").utf16Matches(text);
    ASSERT_EQ(all.size(), 1u);
    // The emoji is two units but four bytes, so after the space the match starts at 3 here and at
    // 5 in bytes. The é is one unit but two bytes, which makes the ends 6 and 9.
    EXPECT_EQ(all[0].captures[0].range, (std::pair<int64_t, int64_t>(3, 6)));
    const auto bytes = Pattern("[a-z\\u00e9]+").firstMatch(text);
    EXPECT_EQ(bytes->range(), (std::pair<size_t, size_t>(5, 9)));
    EXPECT_EQ(bytes->substring(), "x\xC3\xA9y");
    // Converting needs the searched text again, to count the units before each byte offset.
    EXPECT_EQ(bytes->utf16(text).captures[0].range, all[0].captures[0].range);
}

TEST(Regex, CaseSettingAndInvalidPatterns) {
    EXPECT_THROW(Pattern("a("), RegexError);
    const Pattern folded("straße", true);
    EXPECT_TRUE(folded.caseInsensitive());
    // Full case folding turns ß into "ss", so six letters match seven.
    EXPECT_TRUE(folded.isMatch("STRASSE"));
    // Returns a pattern with the new setting and leaves folded as it was.
    const Pattern exact = folded.caseInsensitive(false);
    EXPECT_FALSE(exact.caseInsensitive());
    EXPECT_FALSE(contains("STRASSE", exact));
    EXPECT_TRUE(Pattern("AB", true).wholeMatch("ab"));
    // The source that throws above is accepted here, but the pattern matches nothing, not even its
    // own text.
    EXPECT_FALSE(Pattern::unchecked("a(").isMatch("a("));

    const auto all = matches("a1b22c333", Pattern("[0-9]+"));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].substring(), "333");
}
