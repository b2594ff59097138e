/*
 * Pins the manifest's text form in both directions: a header line, tab-separated R lines for
 * requested names, then F lines with path, size and digest. Encoding and parsing are checked as
 * inverses first, then parsing alone is checked for what it tolerates and what it turns into
 * nullopt.
 */
#include "speech/models/Manifest.h"

#include <gtest/gtest.h>

using namespace tovik;

namespace {
const std::string kDigest(64, 'a');
}

TEST(Manifest, EncodesHeaderThenRequestedThenEntriesWithoutFinalLineFeed) {
    EXPECT_EQ(Manifest{}.encoded(), "KRV1");
    EXPECT_EQ(Manifest::parse("KRV1"), Manifest{});
    const Manifest manifest{{"a.bin", "dir/"}, {{"a.bin", 12, kDigest}, {"dir/b", -3, "x"}}};
    EXPECT_EQ(manifest.encoded(), "KRV1\nR\ta.bin\nR\tdir/\nF\ta.bin\t12\t" + kDigest + "\nF\tdir/b\t-3\tx");
    EXPECT_EQ(Manifest::parse(manifest.encoded()), manifest);
}

TEST(Manifest, ParsingAcceptsEmptyLinesEmptyFieldsAndSignedSizes) {
    EXPECT_EQ(Manifest::parse("KRV1\nR\t"), (Manifest{{""}, {}}));
    EXPECT_EQ(Manifest::parse("KRV1\n\nF\ta\t+7\td\n\nR\tb\n\n"), (Manifest{{"b"}, {{"a", 7, "d"}}}));
    // The lowest int64 still parses, while one past the highest, 9223372036854775808, is refused
    // in the next test.
    EXPECT_EQ(Manifest::parse("KRV1\nF\ta\t-9223372036854775808\td")->entries[0].size, INT64_MIN);
    // A lone 0xFF is not valid UTF-8 and comes back as the three bytes of U+FFFD.
    EXPECT_EQ(Manifest::parse("KRV1\nR\t\xFF")->requested[0], "\xEF\xBF\xBD");
}

TEST(Manifest, ParsingRefusesAnythingElse) {
    for (const char* text : {"", "KRV2", "KRV1 ", " KRV1", "KRV1\r\nR\ta", "KRV1\nX\ta", "KRV1\nR\ta\tb", "KRV1\nR",
                             "KRV1\nF\ta\t1", "KRV1\nF\ta\t\td", "KRV1\nF\ta\tx1\td", "KRV1\nF\ta\t1 \td",
                             "KRV1\nF\ta\t+\td", "KRV1\nF\ta\t9223372036854775808\td", "KRV1\nF\ta\t1\td\te"}) {
        EXPECT_EQ(Manifest::parse(text), std::nullopt) << text;
    }
}
