#include "app/export/ShareTexts.h"
#include "app/transcripts/TranscriptDocuments.h"
#include "tests/app/export/ExportFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <functional>

using namespace tovik;
using tovik::test::transcriptOf;
using tovik::test::turn;

namespace {

class ShareTexts : public ::testing::Test {
protected:
    void SetUp() override { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC")); }
    Transcript transcript = transcriptOf({turn("Ik", {{"Hallo.", 1.0}})}, 4);
};

std::chrono::system_clock::time_point december13() {
    return std::chrono::sys_days(std::chrono::year(2026) / 12 / 13) + std::chrono::hours(10);
}

}  // namespace

TEST_F(ShareTexts, MarkdownWithSummariesAndTranscript) {
    const ShareDocument document{transcript, {{"A", "# Kop\ntekst A\n"}, {"B", "- punt"}}, true};
    const std::string head = transcriptMarkdown(transcript, "nl");
    EXPECT_EQ(document.markdown("nl"), head + "## Samenvatting \xC2\xB7 A\n\n## Kop\ntekst A\n\n" +
                                           "## Samenvatting \xC2\xB7 B\n\n- punt\n\n## Transcript\n\n" +
                                           transcriptMarkdownBody(transcript));
    // The transcript alone is the transcript's own Markdown file: no transcript heading.
    EXPECT_EQ((ShareDocument{transcript, {}, true}).markdown("nl"), head + transcriptMarkdownBody(transcript));
    EXPECT_EQ((ShareDocument{transcript, {{"Enige", "tekst"}}, false}).markdown("nl"),
              head + "## Samenvatting \xC2\xB7 Enige\n\ntekst\n\n");
}

TEST_F(ShareTexts, MarkdownHeadingsMoveOneLevelDown) {
    const ShareDocument document{transcript, {{"S", "# A\n##### E\n###### F\n#x\ngeen # kop"}}, false};
    const std::string markdown = document.markdown("nl");
    EXPECT_TRUE(markdown.ends_with("## A\n###### E\n###### F\n##x\ngeen # kop\n\n")) << markdown;
}

TEST_F(ShareTexts, PlainText) {
    const ShareDocument document{
        transcript, {{"S", "## Besluiten\n\n- **Actie**: bellen\n*Schuin* [link](https://x)\n"}}, true};
    const std::string text = document.plainText("nl");
    std::string meta;
    for (const auto& line : metaLine(transcript, "nl")) meta += "\n" + line;
    EXPECT_EQ(text, "Overleg" + meta + "\n\nSamenvatting \xC2\xB7 S\n\nBesluiten\n\n\xE2\x80\xA2 Actie: bellen\nSchuin link" +
                        "\n\nTranscript\n\n" + transcriptPlainBody(transcript).front() + "\n");
    EXPECT_FALSE(text.ends_with("\n\n"));
}

TEST_F(ShareTexts, Messages) {
    EXPECT_EQ(shareMessage(ShareText::Content::webPage, "Overleg", december13(), "nl"),
              "Hierbij de opname \xE2\x80\x9EOverleg\xE2\x80\x9D van 13 december 2026, met het transcript. Open het "
              "bestand in je browser om te luisteren en mee te lezen.");
    EXPECT_EQ(shareMessage(ShareText::Content::transcript, "X", december13(), "nl"),
              "Hierbij het transcript van \xE2\x80\x9EX\xE2\x80\x9D van 13 december 2026.");

    // The link covers the product's name in the credit line only, not the "Tovik" of a title.
    const auto message = attributedShareMessage(ShareText::Content::audio, "Tovik-overleg", december13(), "nl");
    const std::string expected =
        "Hierbij de opname \xE2\x80\x9ETovik-overleg\xE2\x80\x9D van 13 december 2026.\n\nOpgenomen met Tovik";
    EXPECT_EQ(message.text, expected);
    EXPECT_EQ(message.text.substr(message.linkStart, message.linkLength), "Tovik");
    EXPECT_EQ(message.linkStart, expected.size() - 5);
    EXPECT_EQ(message.linkURL, "https://" TOVIK_WEB_ADDRESS);
    EXPECT_EQ(plainShareMessage(ShareText::Content::audio, "Tovik-overleg", december13(), "nl"),
              expected + "\nhttps://" TOVIK_WEB_ADDRESS);
}

TEST(FirstLaunchDate, StoredOnceAndAValueThatIsNoDateIsReplaced) {
    test::TempDir dir;
    Preferences shared(dir / "shared.json");
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    recordFirstLaunchDate(shared);
    const auto first = firstLaunchDate(shared);
    ASSERT_TRUE(first);
    EXPECT_GE(*first, before);
    EXPECT_LE(*first, std::chrono::system_clock::now());

    shared.setString("firstLaunchDate", "2025-03-14T09:26:53Z");
    recordFirstLaunchDate(shared);
    EXPECT_EQ(shared.stringValue("firstLaunchDate"), "2025-03-14T09:26:53Z");

    const std::vector<std::pair<const char*, std::function<void()>>> notDates = {
        {"text", [&] { shared.setString("firstLaunchDate", "gisteren"); }},
        {"number", [&] { shared.setNumber("firstLaunchDate", 1742.5); }},
        {"truth value", [&] { shared.setBool("firstLaunchDate", true); }},
    };
    for (const auto& [kind, store] : notDates) {
        store();
        EXPECT_FALSE(firstLaunchDate(shared)) << kind;
        recordFirstLaunchDate(shared);
        EXPECT_TRUE(firstLaunchDate(shared)) << kind;
    }
}
