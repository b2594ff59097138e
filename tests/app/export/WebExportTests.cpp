#include "app/export/ExportText.h"
#include "app/export/WebExport.h"
#include "tests/app/export/ExportFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tovik;
using namespace tovik::WebExport;
using tovik::test::occurrences;
using tovik::test::transcriptOf;
using tovik::test::turn;

TEST(PageNumbers, ShortestTextThatReadsBackWithAFraction) {
    const std::pair<double, const char*> cases[] = {
        {0, "0.0"}, {12.5, "12.5"}, {83.25, "83.25"}, {3, "3.0"}, {0.1, "0.1"}, {100000, "100000.0"},
        {1e16, "1e+16"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-2.5, "-2.5"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(shortestNumberText(value), text) << value;
    EXPECT_EQ(std::stod(shortestNumberText(0.1 + 0.2)), 0.1 + 0.2);
}

TEST(PageNumbers, TimestampSeconds) {
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"1:23", 83}, {"1:02:03", 3723}, {"75:00", 4500}, {"01:02:03", 3723}, {"1:75", std::nullopt},
        {"1", std::nullopt}, {"1:2:3:4", std::nullopt}, {"a:10", std::nullopt}, {"1:60", std::nullopt},
        {"", std::nullopt}, {"99999999999999999999:00", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(timestampSeconds(text), seconds) << text;
}

TEST(PageTurns, TurnElementAndEnds) {
    auto transcript = transcriptOf({turn("Spreker 1", {{"Goedemorgen.", 3.5}}), turn("Spreker 2", {{"Ja.", 10.5}})}, 12);
    transcript.speakerNames["Spreker 1"] = "Anna";
    const std::string section = transcriptSectionHTML(transcript);
    EXPECT_NE(section.find("<section class=\"turns\">\n<div class=\"turn c0\" data-start=\"3.5\" data-end=\"10.5\">"
                           "<a class=\"t\" data-t=\"3.5\">0:03</a><span class=\"who\">Anna</span><p>Goedemorgen.</p>"
                           "</div>\n<div class=\"turn c1\""),
              std::string::npos)
        << section;
    EXPECT_TRUE(section.ends_with("</div>\n</section>"));

    // Ends: the next turn's start, the last one the larger of its last word's end and the duration.
    auto three = transcriptOf({turn("A", {{"a", 0.0}}), turn("B", {{"b", 10.5}}), turn("C", {{"c", 20.25}, {"d", 29.5}})}, 31.0);
    const std::string ends = transcriptSectionHTML(three);
    EXPECT_NE(ends.find("data-start=\"0.0\" data-end=\"10.5\""), std::string::npos);
    EXPECT_NE(ends.find("data-start=\"10.5\" data-end=\"20.25\""), std::string::npos);
    EXPECT_NE(ends.find("data-start=\"20.25\" data-end=\"31.0\""), std::string::npos);
    three.duration = 5;
    EXPECT_NE(transcriptSectionHTML(three).find("data-start=\"20.25\" data-end=\"29.9\""), std::string::npos);
}

TEST(PageTurns, AWordlessTurnDoesNotEndTheTurnBeforeIt) {
    const auto transcript = transcriptOf({turn("A", {{"a", 2.0}}), turn("B", {}), turn("C", {{"c", 20.0}})}, 30);
    const std::string section = transcriptSectionHTML(transcript);
    EXPECT_NE(section.find("data-start=\"2.0\" data-end=\"20.0\""), std::string::npos) << section;
    EXPECT_EQ(section.find("data-end=\"0.0\""), std::string::npos) << section;
}

TEST(PageTurns, SpeakerColoursRepeatFromTheSeventhSpeaker) {
    std::vector<Segment> segments;
    for (int i = 0; i < 7; ++i) segments.push_back(turn("S" + std::to_string(i), {{"w", i * 2.0}}));
    const std::string section = transcriptSectionHTML(transcriptOf(segments, 20));
    EXPECT_EQ(occurrences(section, "class=\"turn c0\""), 2u);
    EXPECT_EQ(occurrences(section, "class=\"turn c5\""), 1u);
    EXPECT_NE(section.find("<div class=\"turn c0\" data-start=\"12.0\""), std::string::npos);
}

TEST(PageTurns, MarkerRowsFollowTheirTurn) {
    auto transcript = transcriptOf({turn("A", {{"een", 0.0}}), turn("B", {{"twee", 20.0}})}, 30);
    transcript.setMarkers(Markers({12.3, 25.0}, {{"12.3", "Let op <nu>"}}));
    const std::string section = transcriptSectionHTML(transcript);
    const std::string row = "<div class=\"marker\"><a class=\"t\" data-t=\"12.3\">\xF0\x9F\x9A\xA9 0:12</a> "
                            "<span>Let op &lt;nu&gt;</span></div>\n";
    EXPECT_NE(section.find("<p>een</p></div>\n" + row + "<div class=\"turn c1\""), std::string::npos) << section;
    EXPECT_NE(section.find("<p>twee</p></div>\n<div class=\"marker\"><a class=\"t\" data-t=\"25.0\">\xF0\x9F\x9A\xA9 "
                           "0:25</a></div>\n</section>"),
              std::string::npos)
        << section;

    auto silent = transcriptOf({}, 30);
    silent.setMarkers(Markers({3.0, 4.5}, {}));
    EXPECT_EQ(transcriptSectionHTML(silent),
              "<section class=\"turns\">\n<p class=\"muted\">Geen spraak herkend.</p>\n"
              "<div class=\"marker\"><a class=\"t\" data-t=\"3.0\">\xF0\x9F\x9A\xA9 0:03</a></div>\n"
              "<div class=\"marker\"><a class=\"t\" data-t=\"4.5\">\xF0\x9F\x9A\xA9 0:04</a></div>\n</section>");
}

TEST(PageTabs, TabBarsAndPanels) {
    const auto transcript = transcriptOf({turn("A", {{"a", 0.0}})}, 5);
    EXPECT_EQ(tabBarHTML({}), "<button role=\"tab\" data-tab=\"transcript\" aria-selected=\"true\">Transcript</button>");
    EXPECT_EQ(tabBarHTML({{"A", "x"}}), "<button role=\"tab\" data-tab=\"s0\" aria-selected=\"true\">Samenvatting</button>"
                                        "<button role=\"tab\" data-tab=\"transcript\">Transcript</button>");
    EXPECT_EQ(tabBarHTML({{"Actiepunten", "x"}, {"B & C", "y"}}),
              "<button role=\"tab\" data-tab=\"s0\" aria-selected=\"true\">Samenvatting \xC2\xB7 Actiepunten</button>"
              "<button role=\"tab\" data-tab=\"s1\">Samenvatting \xC2\xB7 B &amp; C</button>"
              "<button role=\"tab\" data-tab=\"transcript\">Transcript</button>");

    const std::string one = audioPageHTML(transcript, {{"A", "tekst"}}, std::nullopt, "", std::nullopt, "nl");
    EXPECT_NE(one.find("<div role=\"tabpanel\" id=\"s0\">\n<article class=\"summary\">\n<p>tekst</p>\n</article>\n</div>\n"
                       "<div role=\"tabpanel\" id=\"transcript\" hidden>\n<section class=\"turns\">"),
              std::string::npos);
    const std::string none = audioPageHTML(transcript, {}, std::nullopt, "", std::nullopt, "nl");
    EXPECT_NE(none.find("<main>\n<div role=\"tabpanel\" id=\"transcript\">\n"), std::string::npos);
    EXPECT_NE(none.find("</section>\n</div>\n</main>\n<footer>"), std::string::npos);
}

TEST(PageMarkdown, Blocks) {
    const std::pair<const char*, const char*> cases[] = {
        {"# Titel", "<h2>Titel</h2>\n"},
        {"## Kop", "<h3>Kop</h3>\n"},
        {"#### Diep", "<h4>Diep</h4>\n"},
        {"####### Zeven", "<p>####### Zeven</p>\n"},
        {"#Titel", "<p>#Titel</p>\n"},
        {"- a\n- b\n1. c\ntekst", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<ol>\n<li>c</li>\n</ol>\n<p>tekst</p>\n"},
        {"3) drie\n\xE2\x80\xA2 punt", "<ol>\n<li>drie</li>\n</ol>\n<ul>\n<li>punt</li>\n</ul>\n"},
        {"een\ntwee", "<p>een<br>twee</p>\n"},
        {"een\n\ntwee", "<p>een</p>\n<p>twee</p>\n"},
        {"een\r\ntwee", "<p>een</p>\n<p>twee</p>\n"},
        {"een\xE2\x80\xA8twee", "<p>een<br>twee</p>\n"},
        {"---\n***", "<hr>\n<hr>\n"},
        {"- - -", "<ul>\n<li>- -</li>\n</ul>\n"},
        {"  \t# Ingesprongen  ", "<h2>Ingesprongen</h2>\n"},
        {"a < b & \"c\" 'd'", "<p>a &lt; b &amp; &quot;c&quot; 'd'</p>\n"},
        {"tekst\n- punt\nmeer", "<p>tekst</p>\n<ul>\n<li>punt</li>\n</ul>\n<p>meer</p>\n"},
        {"", ""},
    };
    for (const auto& [markdown, html] : cases) EXPECT_EQ(markdownToHTML(markdown), html) << markdown;
}

TEST(PageMarkdown, Inline) {
    const std::pair<const char*, const char*> cases[] = {
        {"**vet** *schuin* _ook_", "<strong>vet</strong> <em>schuin</em> <em>ook</em>"},
        {"snake_case_name", "snake_case_name"},
        {"a * b * c", "a * b * c"},
        {"`code`", "<code>code</code>"},
        {"`*x*`", "<code><em>x</em></code>"},
        {"Zie [1:23] en [01:02:03]",
         "Zie <a class=\"t\" data-t=\"83\">1:23</a> en <a class=\"t\" data-t=\"3723\">01:02:03</a>"},
        {"[1:75] blijft", "[1:75] blijft"},
        {"[1:75] en [0:05]", "[1:75] en <a class=\"t\" data-t=\"5\">0:05</a>"},
    };
    for (const auto& [line, html] : cases) EXPECT_EQ(inlineMarkdownToHTML(line), html) << line;
}

TEST(PagePieces, TitleEscapingLogoAndAudio) {
    auto transcript = transcriptOf({turn("A & \"B\"", {{"<hallo> 'x'", 1.0}})}, 5, "Q&A <1> \"x\" 'y'");
    const std::string page = audioPageHTML(transcript, {}, std::nullopt, "", std::nullopt, "en_GB");
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"));
    EXPECT_NE(page.find("<title>Q&amp;A &lt;1&gt; &quot;x&quot; 'y' \xC2\xB7 Tovik</title>"), std::string::npos);
    EXPECT_NE(page.find("<h1>Q&amp;A &lt;1&gt; &quot;x&quot; 'y'</h1>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"who\">A &amp; &quot;B&quot;</span><p>&lt;hallo&gt; 'x'</p>"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("rel=\"icon\""), std::string::npos);
    EXPECT_EQ(page.find("<audio"), std::string::npos);
    EXPECT_EQ(page.find("<noscript"), std::string::npos);
    EXPECT_TRUE(page.ends_with("</script>\n</body>\n</html>\n"));
    EXPECT_NE(page.find("<a href=\"https://" TOVIK_WEB_ADDRESS "\">" TOVIK_WEB_ADDRESS "</a></p>"), std::string::npos);

    const std::string full = audioPageHTML(transcript, {}, std::string("QUJD"), "audio/mp4", std::string("TE9HTw=="), "");
    EXPECT_NE(full.find("<html lang=\"nl\">"), std::string::npos);
    EXPECT_NE(full.find("<audio id=\"audio\" controls preload=\"metadata\" src=\"data:audio/mp4;base64,QUJD\"></audio>\n"
                        "<noscript><p class=\"muted\">"),
              std::string::npos);
    EXPECT_EQ(occurrences(full, "data:image/png;base64,TE9HTw=="), 4u);  // two icons, two images

    // A date title is shown written out, in the title element too.
    transcript.title = "2024-05-01 14:30";
    const std::string dated = audioPageHTML(transcript, {}, std::nullopt, "", std::nullopt, "nl");
    EXPECT_NE(dated.find("<title>Opname "), std::string::npos);
    EXPECT_EQ(dated.find("2024-05-01"), std::string::npos);
}

TEST(PagePieces, AHostileMimeTypeCannotAddMarkup) {
    const auto transcript = transcriptOf({}, 1);
    const std::string page =
        audioPageHTML(transcript, {}, std::string("QUJD"), "audio/a\"onerror=\"alert(1)", std::nullopt, "nl");
    EXPECT_NE(page.find("src=\"data:application/octet-stream;base64,QUJD\""), std::string::npos);
    EXPECT_EQ(page.find("onerror"), std::string::npos);
    EXPECT_EQ(safeAudioMIMEType("audio/x-m4a+v1.2"), "audio/x-m4a+v1.2");
    EXPECT_EQ(safeAudioMIMEType("audio/"), "application/octet-stream");
    EXPECT_EQ(safeAudioMIMEType("audio/MP4"), "application/octet-stream");
}
