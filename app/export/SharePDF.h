// The PDF of a share document: A4 pages with the wordmark, logo and an accent rule on the first
// page, the title, meta lines, summaries and transcript turns with their markers, and a footer
// with the page label "i / N" on every page. Needs a QGuiApplication (fonts).
#pragma once

#include "app/export/ShareTexts.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

class QPagedPaintDevice;
class QPaintDevice;
class QPainter;

namespace tovik {

// The PDF's bytes; empty when the PDF could not be made.
QByteArray shareDocumentPDF(const ShareDocument& document, const std::string& locale,
                            const std::optional<QImage>& logo);

// Prints the same pages on `device` (a printer), each shrunk to fit its paper when larger; the
// text stays text. False when the device could not be drawn on.
bool printShareDocument(const ShareDocument& document, const std::string& locale, const std::optional<QImage>& logo,
                        QPagedPaintDevice& device);

// Writes the PDF to `file` atomically; an empty PDF is a failure, never an empty file.
void writeShareDocumentPDF(const ShareDocument& document, const std::string& locale,
                           const std::optional<QImage>& logo, const std::filesystem::path& file);

class PDFError : public std::runtime_error {
public:
    PDFError() : std::runtime_error("The PDF could not be made") {}
};

// The application's logo for documents; none without a readable logo.
std::optional<QImage> renderLogoImage();

// The product's name in two pieces with a reel ring between them, top left at `at`, for a
// font size; the letters take their size on `metrics` (by default the painter's device).
void drawWordmark(QPainter& painter, QPointF at, double size, QPaintDevice* metrics = nullptr);

}  // namespace tovik
