/*
 * Writes share documents as PDF and inspects them from outside with the poppler command line
 * tools: pdfinfo for page count and metadata, pdftotext for wording, pdffonts for embedded fonts
 * and pdftoppm for colours and positions. A global test environment first sets up Qt without a
 * display and fixes the time zone. One test covers a long document of several pages, the other the
 * short variants with and without logo, summaries or transcript.
 */
#include "app/export/SharePDF.h"
#include "tests/app/export/ExportFixtures.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <sstream>

#include <unicode/timezone.h>

using namespace tovik;
using tovik::test::runCommand;
using tovik::test::shellQuote;
using tovik::test::TempDir;
using tovik::test::transcriptOf;
using tovik::test::turn;
namespace fs = std::filesystem;

namespace {

// The PDF lays out text with Qt Gui's fonts.
class GuiEnvironment : public ::testing::Environment {
public:
    // Runs once, before the first test. The platform has to be chosen before the application is
    // constructed, since that is when Qt loads its platform plugin; offscreen needs no display.
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static because QGuiApplication keeps referring to argc and argv for as long as it lives,
        // well past the end of this method.
        static int argc = 1;
        static char name[] = "tovik_app_export_pdf_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QGuiApplication>(argc, argv);
        // ICU takes ownership of the zone. With UTC as default, formatted times do not depend on
        // the machine.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }
    // Ends the application while main is still running, rather than during the destruction of
    // static objects.
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QGuiApplication> application_;
};
// Registered during static initialisation, so it is in place before the tests start. GoogleTest
// owns the object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// A failing command is recorded but does not stop the test; the caller goes on with whatever
// output there was.
std::string run(const std::string& command) {
    const auto result = runCommand(command);
    EXPECT_EQ(result.status, 0) << command;
    return result.output;
}

int pageCount(const fs::path& pdf) {
    const std::string info = run("pdfinfo " + shellQuote(pdf.string()));
    const size_t at = info.find("Pages:");
    // Skips the six characters of the label; stoi passes over the padding that follows. Without
    // the label the count is 0, which the callers' assertions reject.
    return at == std::string::npos ? 0 : std::stoi(info.substr(at + 6));
}

std::string pageText(const fs::path& pdf, int page) {
    const std::string number = std::to_string(page);
    // First and last page are the same number, counted from 1, and the final dash sends the text
    // to standard output.
    return run("pdftotext -layout -f " + number + " -l " + number + " " + shellQuote(pdf.string()) + " -");
}

// pdftotext joins the narrow gaps around the label's slash at will: labels are compared without spaces.
bool hasPageLabel(const std::string& text, int page, int pages) {
    // Only spaces are dropped, so "1 / 3" becomes "1/3" while line breaks stay.
    std::string compact;
    for (char c : text) {
        if (c != ' ') compact += c;
    }
    return compact.find(std::to_string(page) + "/" + std::to_string(pages)) != std::string::npos;
}

// The rendered page (pdftoppm at 72 dpi, so one pixel per point) as an image.
QImage renderedPage(const fs::path& pdf, int page, const fs::path& folder) {
    const std::string number = std::to_string(page);
    const fs::path prefix = folder / ("page" + number);
    // With -singlefile the tool writes exactly prefix.png and adds no page number of its own, so
    // the name to load is known. The number in the prefix keeps pages in one folder apart.
    run("pdftoppm -r 72 -png -singlefile -f " + number + " -l " + number + " " + shellQuote(pdf.string()) + " " +
        shellQuote(prefix.string()));
    return QImage(QString::fromStdString(prefix.string() + ".png"));
}

// Pixels close to the accent colour #D2442A in a band of rows.
int accentPixels(const QImage& image, int top, int bottom) {
    int count = 0;
    // The band includes top but not bottom, and is cut to the image so that no pixel outside it is
    // read.
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The accent is 210, 68, 42 in decimal. Each channel may differ by up to 29, which
            // lets in the slightly blended pixels at the edges of letters.
            if (std::abs(c.red() - 210) < 30 && std::abs(c.green() - 68) < 30 && std::abs(c.blue() - 42) < 30) ++count;
        }
    }
    return count;
}

Transcript longTranscript(int turns) {
    std::vector<Segment> segments;
    for (int i = 0; i < turns; ++i) {
        std::vector<std::pair<std::string, double>> words;
        // Turn i starts at 20 × i seconds and its 40 words follow every 0.4 s, so turn 1 runs from
        // 20 to 36 s and four seconds of silence come before turn 2.
        for (int w = 0; w < 40; ++w) words.push_back({"woord" + std::to_string(w), i * 20.0 + w * 0.4});
        segments.push_back(turn(i % 2 ? "Spreker 2" : "Ik", words));
    }
    return transcriptOf(segments, turns * 20.0, "2024-05-01 14:30");
}

}  // namespace

TEST(SharePDF, PagesLabelsFooterAndDocumentInformation) {
    TempDir dir;
    const fs::path pdf = dir / "doc.pdf";
    auto transcript = longTranscript(60);
    // Both markers fall within turn 1, which belongs to Spreker 2. Only the first has a label,
    // looked up by its time written as text.
    transcript.setMarkers(Markers({25.0, 26.5}, {{"25.0", "Belangrijk"}}));
    writeShareDocumentPDF({transcript, {{"Actiepunten", "## Besluiten\n- **Actie**: bellen"}}, true}, "nl", std::nullopt, pdf);

    const std::string info = run("pdfinfo " + shellQuote(pdf.string()));
    EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;
    // The stored title, not the written-out date title of the other documents.
    EXPECT_NE(info.find("Title:           2024-05-01 14:30"), std::string::npos) << info;
    EXPECT_NE(info.find("Creator:         Tovik"), std::string::npos) << info;
    const int pages = pageCount(pdf);
    // Page 2 is rendered further down, so the document has to be long enough to have one.
    ASSERT_GE(pages, 3);
    for (int page = 1; page <= pages; ++page) {
        const std::string text = pageText(pdf, page);
        EXPECT_TRUE(hasPageLabel(text, page, pages)) << page;
        EXPECT_NE(text.find("Opgenomen met Tovik \xC2\xB7 " TOVIK_WEB_ADDRESS), std::string::npos) << page;
    }
    const std::string first = pageText(pdf, 1);
    EXPECT_NE(first.find("Samenvatting \xC2\xB7 Actiepunten"), std::string::npos);
    EXPECT_NE(first.find("Actie: bellen"), std::string::npos);
    // The summary's Markdown is laid out as formatting; none of its star marks may reach the page.
    EXPECT_EQ(first.find("**"), std::string::npos);
    EXPECT_NE(first.find("0:20 \xC2\xB7 Spreker 2"), std::string::npos);
    EXPECT_NE(first.find("0:25 Belangrijk"), std::string::npos);

    // The pictographs come from a font that has them, not from boxes of the text font.
    const std::string fonts = run("pdffonts " + shellQuote(pdf.string()));
    EXPECT_NE(fonts.find("Symbola"), std::string::npos);
    // Every face is one that is installed, embedded whole or as a subset: none stands in for a
    // weight that is not there.
    std::istringstream listed(fonts);
    std::string line;
    // The first two lines are the column titles and a row of dashes.
    std::getline(listed, line);
    std::getline(listed, line);
    int faces = 0;
    while (std::getline(listed, line)) {
        std::istringstream columns(line);
        std::string name;
        columns >> name;
        // An embedded subset carries a tag before its name: ABCDEF+NotoSans-Bold is compared as
        // NotoSans-Bold.
        if (const size_t plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
        EXPECT_TRUE(name == "NotoSans-Regular" || name == "NotoSans-Bold" || name == "NotoSans-Italic" ||
                    name == "NotoSans-BoldItalic" || name == "Symbola")
            << line;
        EXPECT_NE(line.find(" yes "), std::string::npos) << "embedded: " << line;
        ++faces;
    }
    EXPECT_GE(faces, 3) << fonts;

    // The accent rule under the header is on the first page only; marker lines are in the accent colour.
    const QImage one = renderedPage(pdf, 1, dir.path()), two = renderedPage(pdf, 2, dir.path());
    // A width of 595 confirms one pixel per point, so the rows below can be read as points. It
    // also stops the test if the image did not load.
    ASSERT_EQ(one.width(), 595);
    // The band is three rows of 595 pixels. More than 400 means a line across much of the page,
    // not a few coloured letters.
    EXPECT_GT(accentPixels(one, 95, 98), 400);
    EXPECT_EQ(accentPixels(two, 95, 98), 0);
    EXPECT_GT(accentPixels(one, 110, 756), 50);
}

TEST(SharePDF, OnePageWithLogoAndTheDocumentVariants) {
    TempDir dir;
    const fs::path pdf = dir / "doc.pdf";
    QImage logo(64, 32, QImage::Format_ARGB32);
    logo.fill(QColor(0, 0, 255));
    // No segments but a marker at 3 s: the page still lists the marker and says that no speech was
    // recognised, without a Transcript heading.
    auto silent = transcriptOf({}, 10, "Stil");
    silent.setMarkers(Markers({3.0}, {}));
    writeShareDocumentPDF({silent, {}, true}, "nl", logo, pdf);
    ASSERT_EQ(pageCount(pdf), 1);
    const std::string text = pageText(pdf, 1);
    EXPECT_TRUE(hasPageLabel(text, 1, 1)) << text;
    EXPECT_NE(text.find("Geen spraak herkend."), std::string::npos);
    EXPECT_NE(text.find("0:03"), std::string::npos);
    EXPECT_EQ(text.find("Transcript"), std::string::npos);
    // The logo fills x 491 … 539, y 54 … 78 (48 wide, half as high).
    const QImage page = renderedPage(pdf, 1, dir.path());
    // The middle of the logo: halfway 491 and 539 is 515, halfway 54 and 78 is 66. Red is checked
    // as well because white paper is also full of blue.
    EXPECT_GT(page.pixelColor(515, 66).blue(), 240);
    EXPECT_LT(page.pixelColor(515, 66).red(), 15);
    // Twelve points below the logo. On white or grey, blue and red are about equal; a logo drawn
    // too tall would leave a large difference.
    EXPECT_LT(page.pixelColor(515, 90).blue() - page.pixelColor(515, 90).red(), 15);

    const auto spoken = transcriptOf({turn("", {{"Hallo", 1.0}})}, 5, "Los");
    // The same path is written again, so each reading below must follow the write it belongs to.
    // With the last field false, the spoken turn and its heading are left out.
    writeShareDocumentPDF({spoken, {{"A", "tekst A"}, {"B", ""}}, false}, "nl", std::nullopt, pdf);
    const std::string summariesOnly = pageText(pdf, 1);
    EXPECT_NE(summariesOnly.find("Samenvatting \xC2\xB7 B"), std::string::npos);
    EXPECT_EQ(summariesOnly.find("Hallo"), std::string::npos);
    EXPECT_EQ(summariesOnly.find("Transcript"), std::string::npos);
    // Without a logo the top right corner stays blank.
    const QImage blank = renderedPage(pdf, 1, dir.path());
    // Red tells the two cases apart: near 255 on blank paper, near 0 where the blue logo would be.
    EXPECT_GT(blank.pixelColor(515, 66).red(), 240);

    // The same transcript with the flag true, so the word missing above has to appear now.
    writeShareDocumentPDF({spoken, {}, true}, "nl", std::nullopt, pdf);
    const std::string turnOnly = pageText(pdf, 1);
    EXPECT_NE(turnOnly.find("0:01\n"), std::string::npos) << turnOnly;  // no speaker: the time alone
    EXPECT_NE(turnOnly.find("Hallo"), std::string::npos);
}
