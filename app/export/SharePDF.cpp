/*
 * Turns a share document into A4 pages, for a PDF in memory or for a printer. documentContent
 * flattens the document into styled paragraphs, paginate breaks these into lines with a page and a
 * position, and drawPages paints the lines with the wordmark, rules and footer around them. Both
 * outputs lay their lines out against a 72 dpi QPdfWriter, so they break lines and pages alike.
 * The placed lines point into the paragraphs and the text layouts, which therefore have to outlive
 * the drawing.
 */
#include "app/export/SharePDF.h"

#include "app/export/ExportText.h"
#include "app/export/WebPageFile.h"
#include "app/export/Wordmark.h"
#include "app/files/FileCoordination.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/TranscriptDisplay.h"
#include "app/transcripts/TranscriptDocuments.h"
#include "speech/runtime/platform/FileOps.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace tovik {
namespace {

// All measures are points on an A4 page. The text width is 595 less two margins of 56, and both
// kinds of page end their text at 756 (110 + 646 and 56 + 700), clear of the footer rule at 782.
// Change a top and its height together.
constexpr double pageWidth = 595, pageHeight = 842, margin = 56, textWidth = 483;
constexpr double firstTextTop = 110, textTop = 56;
constexpr double firstTextHeight = 646, textHeight = 700;
constexpr double lineSpacing = 2, bulletIndent = 14;
constexpr int pageLimit = 2000;

const QColor accent(210, 68, 42);
const QColor muted = QColor::fromRgbF(0.4f, 0.4f, 0.4f);
const QColor hairline = QColor::fromRgbF(0.85f, 0.85f, 0.85f);
const QColor footerInk(38, 43, 79);
const QColor ink(0, 0, 0);

// Noto Sans for text, in the four faces Debian installs (regular, bold and their italics: a
// medium or semibold asked for would be drawn from another face without a word); Symbola draws
// the pictographs of meta and marker lines as outlines,
// which every PDF viewer shows (colour bitmap emoji do not survive into a PDF).
QFont documentFont(double size, QFont::Weight weight = QFont::Normal, bool italic = false) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Symbola")});
    font.setPointSizeF(size);
    font.setWeight(weight);
    font.setItalic(italic);
    return font;
}

// A bullet paragraph carries its bullet and a tab in the text itself; the flag makes paginate set
// the tab stop and indent the wrapped lines.
struct Paragraph {
    QString text;
    QFont font;
    QColor colour;
    double spacingAfter = 0;
    bool bullet = false;
};

struct Content {
    std::vector<Paragraph> paragraphs;
    void add(const std::string& text, const QFont& font, const QColor& colour, double spacingAfter, bool bullet = false) {
        paragraphs.push_back({QString::fromStdString(text), font, colour, spacingAfter, bullet});
    }
};

// Sets only the order, fonts and spacing; nothing is measured here. Spacing belongs to the
// paragraph above the gap, so the end of a section is widened by changing the last paragraph
// added.
Content documentContent(const ShareDocument& document, const std::string& locale) {
    const Transcript& transcript = document.transcript;
    Content content;
    content.add(transcript.title, documentFont(20, QFont::Bold), ink, 6);
    for (const auto& line : metaLine(transcript, locale)) content.add(line, documentFont(10), muted, 1);
    // The title is already in the list, so back() is valid even without meta lines; the title then
    // gets the 18 points itself.
    content.paragraphs.back().spacingAfter = 18;

    for (const auto& summary : document.summaries) {
        content.add(summarySectionTitle(summary.name), documentFont(15, QFont::Bold), ink, 8);
        const auto blocks = summaryBlocks(summary.markdown);
        if (blocks.empty()) {
            // A summary without blocks keeps an empty line under its title, and continue passes
            // over the wider closing gap below.
            content.add("", documentFont(11.5), ink, 12);
            continue;
        }
        for (const auto& block : blocks) {
            const std::string text = plainInlineText(block.text);
            switch (block.kind) {
            case SummaryBlock::Kind::heading: content.add(text, documentFont(12, QFont::Bold), ink, 3); break;
            case SummaryBlock::Kind::bullet: content.add("\xE2\x80\xA2\t" + text, documentFont(11.5), ink, 3, true); break;
            case SummaryBlock::Kind::paragraph: content.add(text, documentFont(11.5), ink, 6); break;
            }
        }
        content.paragraphs.back().spacingAfter = 18;
    }
    if (!document.includesTranscript) return content;

    if (!document.summaries.empty()) {
        content.add(localizedText("window.transcript", "Transcript"), documentFont(15, QFont::Bold), ink, 8);
    }
    const auto turns = mergedSegments(transcript.segments);
    // Markers are drawn under the turn they are grouped with, or in one list when there are no
    // turns.
    const Markers markers = transcript.markers();
    auto markerLine = [&](double time, double spacing) {
        content.add(markers.exportLine(time, [](double t) { return timeText(t); }), documentFont(10.5, QFont::Bold),
                    accent, spacing);
    };
    if (turns.empty()) {
        content.add(localizedText("transcript.noSpeech", "Geen spraak herkend."), documentFont(11, QFont::Normal, true),
                    muted, markers.times.empty() ? 0 : 8);
        // A recording without speech can still have markers, so they are listed before the early
        // return.
        for (double time : markers.times) markerLine(time, 4);
        return content;
    }
    std::vector<double> starts;
    for (const auto& turn : turns) starts.push_back(turn.start());
    // The keys of the grouping are positions in starts, which has one entry per turn in the same
    // order; that is why the loop looks groups up by i.
    const auto grouped = markers.byTurn(starts);
    for (size_t i = 0; i < turns.size(); ++i) {
        std::string header = timeText(starts[i]);
        if (!turns[i].speaker.empty()) header += middleDot + transcript.displayName(turns[i].speaker);
        content.add(header, documentFont(10.5, QFont::Bold), muted, 2);
        const auto group = grouped.find(static_cast<int>(i));
        const bool hasMarkers = group != grouped.end() && !group->second.empty();
        // Markers stay close to their turn: 4 points follow the text and each marker line, and the
        // last of them gets the 12 that otherwise follows the text.
        content.add(turns[i].text(), documentFont(11.5), ink, hasMarkers ? 4 : 12);
        if (hasMarkers) {
            for (double time : group->second) markerLine(time, 4);
            content.paragraphs.back().spacingAfter = 12;
        }
    }
    return content;
}

// Position of one laid-out line, relative to the text area of its page; drawPages adds the margin
// and the top. The pointers are borrowed from the layouts and from the Content given to paginate.
struct PlacedLine {
    const QTextLayout* layout;
    int line;
    const QColor* colour;
    int page;
    double x, y;
};

// Lays the paragraphs out line by line over pages of 646 points (the first) and 700 (the
// others), so that a line never straddles a page end; stops after the page limit.
std::vector<PlacedLine> paginate(const Content& content, QPaintDevice* device,
                                 std::vector<std::unique_ptr<QTextLayout>>& layouts, int& pageCount) {
    // y is the height used on the current page. Lines are placed in reading order, so their page
    // numbers never decrease, which drawPages relies on.
    std::vector<PlacedLine> placed;
    int page = 0;
    double y = 0;
    for (const auto& paragraph : content.paragraphs) {
        auto layout = std::make_unique<QTextLayout>(paragraph.text, paragraph.font, device);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        if (paragraph.bullet) option.setTabs({QTextOption::Tab(bulletIndent, QTextOption::LeftTab)});
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        bool full = false;
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            // The first line starts at 0 and its tab carries the text to 14; wrapped lines start
            // at 14 and are 469 wide instead of 483, so the text lines up under itself.
            const double indent = paragraph.bullet && line.lineNumber() > 0 ? bulletIndent : 0;
            line.setLineWidth(textWidth - indent);
            line.setPosition(QPointF(0, 0));
            const double height = line.height();
            // With y at 0 a line is placed whatever its height, otherwise one taller than a page
            // would turn pages until the limit. On the first page a line of 15 points at y 640
            // would reach 655, past 646, and moves to the next page.
            if (y > 0 && y + height > (page == 0 ? firstTextHeight : textHeight)) {
                if (page + 1 >= pageLimit) {
                    full = true;
                    break;
                }
                ++page;
                y = 0;
            }
            placed.push_back({layout.get(), line.lineNumber(), &paragraph.colour, page, indent, y});
            y += height + lineSpacing;
        }
        layout->endLayout();
        // The layouts are held by pointer, so the addresses stored in the placed lines stay valid
        // while this vector grows.
        layouts.push_back(std::move(layout));
        if (full) break;
        // Not checked against the page end: the next line does that, and if it turns the page, y
        // restarts at 0 and the gap is dropped.
        y += paragraph.spacingAfter;
    }
    pageCount = page + 1;
    return placed;
}

// One line of text with its top left at `topLeft`, its font taken at the size it has on
// `metrics` (the device the page is laid out for), whatever device the painter draws on.
void drawText(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, QPointF topLeft,
              QPaintDevice* metrics) {
    // No line width is set, so the text is not wrapped; meant for short labels such as the footer.
    QTextLayout layout(text, font, metrics);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    painter.setPen(colour);
    line.draw(&painter, topLeft);
}

}  // namespace

void drawWordmark(QPainter& painter, QPointF at, double size, QPaintDevice* metricsDevice) {
    if (!metricsDevice) metricsDevice = painter.device();
    QFont font = documentFont(size, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.01 * size);
    const QFontMetricsF metrics(font, metricsDevice);
    // Adding the ascent turns the top edge into the baseline. The six arguments select the other
    // overload, so this is no recursion.
    drawWordmark(painter, QPointF(at.x(), at.y() + metrics.ascent()), size, font, ink, metricsDevice);
}

namespace {

// A device for laying the lines out in points, as on the PDF's A4 pages.
void makePointPages(QPdfWriter& writer) {
    // At 72 dpi one device unit is one point, and without page margins the origin is the corner of
    // the paper, so the constants above apply unconverted.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
}

// Draws every page with `painter`, in points from the top left of the page; `metrics` is the
// device the lines are laid out for, `nextPage` turns to a new page.
bool drawPages(const ShareDocument& document, const std::string& locale, const std::optional<QImage>& logo,
               QPainter& painter, QPaintDevice* metrics, const std::function<bool()>& nextPage) {
    const Content content = documentContent(document, locale);
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    int pageCount = 1;
    const auto lines = paginate(content, metrics, layouts, pageCount);

    painter.setRenderHint(QPainter::Antialiasing);
    const QFont footerFont = documentFont(8.5);
    const QString madeWith =
        QString::fromStdString(localizedText("transcript.madeWith", "Opgenomen met Tovik") + middleDot + TOVIK_WEB_ADDRESS);
    // Runs through the lines once across all pages; each page takes lines until one belongs to a
    // later page.
    size_t next = 0;
    for (int page = 0; page < pageCount; ++page) {
        // Beginning the painter has already opened the first page, so only later pages are asked
        // for.
        if (page > 0 && !nextPage()) return false;
        if (page == 0) {
            drawWordmark(painter, QPointF(margin, 56), 22, metrics);
            if (logo && !logo->isNull()) {
                // The logo is always 48 points wide and keeps its proportions: an image of 200 by
                // 100 pixels becomes 24 high.
                const double height = 48.0 * logo->height() / std::max(logo->width(), 1);
                painter.drawImage(QRectF(pageWidth - margin - 48, 54, 48, height), *logo);
            }
            painter.fillRect(QRectF(margin, 96, textWidth, 1.5), accent);
        }
        const double top = page == 0 ? firstTextTop : textTop;
        for (; next < lines.size() && lines[next].page == page; ++next) {
            const PlacedLine& placed = lines[next];
            painter.setPen(*placed.colour);
            placed.layout->lineAt(placed.line).draw(&painter, QPointF(margin + placed.x, top + placed.y));
        }
        painter.fillRect(QRectF(margin, 782, textWidth, 0.5), hairline);
        drawText(painter, madeWith, footerFont, footerInk, QPointF(margin, 790), metrics);
        const QString label = QString::number(page + 1) + QStringLiteral(" / ") + QString::number(pageCount);
        const double labelWidth = QFontMetricsF(footerFont, metrics).horizontalAdvance(label);
        drawText(painter, label, footerFont, footerInk, QPointF(margin + textWidth - labelWidth, 790), metrics);
    }
    return true;
}

}  // namespace

QByteArray shareDocumentPDF(const ShareDocument& document, const std::string& locale, const std::optional<QImage>& logo) {
    // Declared in the order buffer, writer, painter, so that on an early return the painter goes
    // first and each object outlives the one that writes to it.
    QBuffer buffer;
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    QPdfWriter writer(&buffer);
    makePointPages(writer);
    writer.setTitle(QString::fromStdString(document.transcript.title));
    writer.setCreator(QStringLiteral("Tovik"));
    QPainter painter;
    if (!painter.begin(&writer)) return {};
    if (!drawPages(document, locale, logo, painter, &writer, [&] { return writer.newPage(); })) return {};
    // Ending the painter completes the PDF, so the buffer is read only after this.
    if (!painter.end()) return {};
    buffer.close();
    return buffer.data();
}

bool printShareDocument(const ShareDocument& document, const std::string& locale, const std::optional<QImage>& logo,
                        QPagedPaintDevice& device) {
    // This writer is never painted on; it only supplies the point-sized measures for the layout,
    // and the painter scales the result to the device.
    QBuffer sink;
    if (!sink.open(QIODevice::WriteOnly)) return false;
    QPdfWriter metrics(&sink);
    makePointPages(metrics);
    QPainter painter;
    if (!painter.begin(&device)) return false;
    // A page larger than the paper shrinks to fit it; a smaller one keeps its size.
    const double toDevice = device.logicalDpiX() / 72.0;
    // At 600 dpi a point is 8.33 device units and the page about 4958 wide; on a device 4800 wide
    // the factor becomes about 0.968. The smaller of the two ratios applies to both directions, so
    // nothing is distorted.
    const double fit = std::min({1.0, device.width() / (pageWidth * toDevice), device.height() / (pageHeight * toDevice)});
    painter.scale(toDevice * fit, toDevice * fit);
    const bool drawn = drawPages(document, locale, logo, painter, &metrics, [&] { return device.newPage(); });
    // end() comes first so that the job is also closed when drawing stopped early.
    return painter.end() && drawn;
}

void writeShareDocumentPDF(const ShareDocument& document, const std::string& locale, const std::optional<QImage>& logo,
                           const std::filesystem::path& file) {
    const QByteArray pdf = shareDocumentPDF(document, locale, logo);
    // Thrown before the target is touched, so a file already there keeps its contents.
    if (pdf.isEmpty()) throw PDFError();
    writeFileAtomically(file, std::string_view(pdf.constData(), static_cast<size_t>(pdf.size())));
}

std::optional<QImage> renderLogoImage() {
    const auto url = logoImageURL();
    if (!url) return std::nullopt;
    QImage image(QString::fromStdString(url->string()));
    if (image.isNull()) return std::nullopt;
    return image;
}

}  // namespace tovik
