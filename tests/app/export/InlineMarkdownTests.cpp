/*
 * Pins down how inline Markdown is read, as plain text, as styled runs and as rich text with HTML
 * tags. Marks that form a pair disappear; marks that do not are kept as typed.
 */
#include "app/export/InlineMarkdown.h"

#include <gtest/gtest.h>

using namespace tovik;

TEST(InlineMarkdown, PlainCharacters) {
    // Underscores within a word and stars between spaces are ordinary characters. Double backticks
    // let a single one stand inside the code, and the space at each end goes.
    const std::pair<const char*, const char*> cases[] = {
        {"**Actie**: bellen", "Actie: bellen"},
        {"*schuin* en _ook_ en __vet__", "schuin en ook en vet"},
        {"***beide***", "beide"},
        {"snake_case_name blijft", "snake_case_name blijft"},
        {"a * b * c", "a * b * c"},
        {"2 * 3 = 6", "2 * 3 = 6"},
        {"**open", "**open"},
        {"`*niet schuin*`", "*niet schuin*"},
        {"`` a`b ``", "a`b"},
        {"[de site](https://tovik.app) lezen", "de site lezen"},
        {"![logo](a.png)", "logo"},
        {"<https://tovik.app>", "https://tovik.app"},
        {"\\*letterlijk\\*", "*letterlijk*"},
        {"[geen link] en [half](", "[geen link] en [half]("},
        {"  spaties  blijven  ", "  spaties  blijven  "},
        {"caf\xC3\xA9 *\xC3\xA9\xC3\xA9n*", "caf\xC3\xA9 \xC3\xA9\xC3\xA9n"},
        {"", ""},
    };
    for (const auto& [line, plain] : cases) EXPECT_EQ(InlineMarkdown::plainText(line), plain) << line;
}

TEST(InlineMarkdown, RunsAndRichText) {
    const auto runs = InlineMarkdown::parse("**Let op**: *nu* `x<y` [hier](https://a.b/?q=\"1\")");
    // Four styled runs at the even places, with the plain text between them as three runs of its
    // own.
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(runs[0], (InlineMarkdown::Run{"Let op", true, false, false, ""}));
    EXPECT_EQ(runs[2], (InlineMarkdown::Run{"nu", false, true, false, ""}));
    EXPECT_EQ(runs[4], (InlineMarkdown::Run{"x<y", false, false, true, ""}));
    EXPECT_EQ(runs[6], (InlineMarkdown::Run{"hier", false, false, false, "https://a.b/?q=\"1\""}));
    EXPECT_EQ(InlineMarkdown::richText("**a & b** <c> *d*"), "<b>a &amp; b</b> &lt;c&gt; <i>d</i>");
    // Quotes and angle brackets in the address are escaped, so it cannot end the href attribute
    // early.
    EXPECT_EQ(InlineMarkdown::richText("[x](http://e/\"><script>)"),
              "<a href=\"http://e/&quot;&gt;&lt;script&gt;\">x</a>");
}

TEST(InlineMarkdown, DeeplyNestedLinksStayWithinBounds) {
    std::string line;
    for (int i = 0; i < 20000; ++i) line += "[";
    line += "kern";
    for (int i = 0; i < 20000; ++i) line += "](x)";
    const std::string plain = InlineMarkdown::plainText(line);
    EXPECT_NE(plain.find("kern"), std::string::npos);
    // The line has 20000 + 4 + 80000 = 100004 bytes. A shorter result shows that some link markup
    // was resolved, without fixing how deep the parser goes.
    EXPECT_LT(plain.size(), line.size());
}
