#include "app/export/ShareTexts.h"
#include "app/transcripts/Transcript.h"
#include "app/transcripts/TranscriptDocuments.h"
#include "tests/app/export/ExportFixtures.h"
#include "tests/support/TestSupport.h"

#include <QTextDocument>

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <algorithm>
#include <functional>
#include <sstream>

using namespace tovik;
using tovik::test::transcriptOf;
using tovik::test::turn;
namespace fs = std::filesystem;

namespace {

class ShareTexts : public ::testing::Test {
protected:
    void SetUp() override { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC")); }
    Transcript transcript = transcriptOf({turn("Ik", {{"Hallo.", 1.0}})}, 4);
};

std::chrono::system_clock::time_point december13() {
    return std::chrono::sys_days(std::chrono::year(2026) / 12 / 13) + std::chrono::hours(10);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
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

// What the person typed (a title, a speaker's name, a marker's note, a summary's name) shows as
// typed in the Markdown file beside the recording and in the Markdown saved from the share
// window, read by a Markdown renderer that also renders HTML (Qt's, on md4c).
TEST_F(ShareTexts, TypedTextsShowAsTypedInMarkdown) {
    const std::string hostile[] = {
        "<b>morgen</b>", "<img src=x onerror=alert(1)>", "**vet", "_schuin_ en *ster*", "Overleg #3 #",
        "- lijst", "+ plus", "1. eerste", "12) twaalfde", "> citaat", "[link](javascript:alert(1))",
        "![plaatje](x.png)", "`code`", "a | b | c", "~~weg~~", "&lt;b&gt; &amp; &#65;", "schuine\\streep\\",
        "===", "---", "<!-- weg -->zichtbaar",
    };
    test::TempDir dir;
    for (const std::string& typed : hostile) {
        SCOPED_TRACE(typed);
        Transcript typedIn = transcriptOf({turn("Ik", {{"Hallo.", 1.0}})}, 4, typed);
        typedIn.speakerNames["Ik"] = typed;
        typedIn.setMarkers(Markers({2.0}, {{"2.0", typed}}));
        fs::create_directories(dir / "Overleg");
        const fs::path markdownFile = writeTranscriptFiles(typedIn, dir / "Overleg" / "Overleg.m4a");
        const std::string documents[] = {
            test::readFile(markdownFile),
            ShareDocument{typedIn, {{typed, "Samengevat."}}, true}.markdown("nl"),
        };
        for (const std::string& markdown : documents) {
            QTextDocument rendered;
            rendered.setMarkdown(QString::fromStdString(markdown));
            const std::string shown = rendered.toPlainText().toStdString();
            // The title, the speaker's header, the marker line and the summary's heading each show
            // the text as a line of its own, character for character.
            const std::vector<std::string> lines = splitLines(shown);
            const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
            EXPECT_TRUE(has(typed)) << shown;
            EXPECT_TRUE(has("0:01 \xC2\xB7 " + typed)) << shown;
            EXPECT_TRUE(has("\xF0\x9F\x9A\xA9 0:02 " + typed)) << shown;
            if (markdown != documents[0]) {
                EXPECT_TRUE(has("Samenvatting \xC2\xB7 " + typed)) << shown;
            }
            // No picture, link or format came from it.
            const std::string html = rendered.toHtml().toStdString();
            EXPECT_EQ(html.find("<img"), std::string::npos) << html;
            EXPECT_EQ(html.find("<a "), std::string::npos) << html;
            EXPECT_EQ(html.find("font-style:italic"), std::string::npos) << html;
            EXPECT_EQ(html.find("line-through"), std::string::npos) << html;
        }
        fs::remove_all(dir / "Overleg");
    }
    // Line breaks in a title cannot end its heading.
    EXPECT_EQ(markdownEscaped("een\ntwee\r\n# drie"), "een twee  \\# drie");
}
