/*
 * Paints a cassette and a line of text onto one square image, turns that image into JPEG bytes,
 * and works out a short key from the same three inputs. The JPEG step calls the painting step and
 * returns nothing when the image is null or the writer yields no bytes. The key comes from the
 * inputs alone, so it can be had without painting.
 */
#include "app/drawing/CoverArt.h"

#include "app/drawing/CassetteDrawing.h"
#include "app/drawing/CassetteState.h"
#include "app/files/RecordingSidecar.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QPainter>

#include <cmath>

namespace fs = std::filesystem;

namespace tovik {

namespace {

constexpr double cassetteWidth = 940;
constexpr double spacing = 24;
constexpr const char* webAddress = TOVIK_WEB_ADDRESS;

}  // namespace

QImage renderCoverImage(const std::string& title, double duration, TapeColor color) {
    QImage image(coverPixels, coverPixels, QImage::Format_RGB32);
    if (image.isNull()) return image;
    image.fill(QColor(38, 43, 79));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QFont addressFont;
    addressFont.setPixelSize(64);
    addressFont.setWeight(QFont::DemiBold);
    const QFontMetricsF addressMetrics(addressFont);
    const QSizeF cassette(cassetteWidth, cassetteWidth / 1.44);
    // Cassette, gap and text line are centred as one block; the cassette takes 940 / 1.44, about
    // 653, of the 1024 pixels in height.
    const double stack = cassette.height() + spacing + addressMetrics.height();
    const double top = (coverPixels - stack) / 2;

    CassetteState state;
    state.duration = duration;
    state.title = title;
    state.color = color;
    painter.save();
    painter.translate((coverPixels - cassette.width()) / 2, top);
    // The state's position stays 0, so progress is 0 and the packs are those of an unplayed tape,
    // whatever the length.
    CassetteDrawing::drawCassette(painter, cassette, state, CassetteDrawing::packs(state.progress()), false);
    painter.restore();

    painter.setFont(addressFont);
    painter.setPen(QColor(244, 238, 226));
    const QString address = QString::fromUtf8(webAddress);
    const double width = addressMetrics.horizontalAdvance(address);
    // drawText takes the baseline, hence the ascent added to the line's top.
    painter.drawText(QPointF((coverPixels - width) / 2, top + cassette.height() + spacing + addressMetrics.ascent()),
                     address);
    return image;
}

std::optional<QByteArray> renderCoverJPEG(const std::string& title, double duration, TapeColor color) {
    const QImage image = renderCoverImage(title, duration, color);
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    if (!writer.write(image) || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

std::string coverKey(const std::string& title, double duration, TapeColor color) {
    // Half away from zero; a length that is no number counts as 0.
    const long long seconds = std::isfinite(duration) ? std::llround(std::fmax(std::fmin(duration, 1e15), -1e15)) : 0;
    std::string text = title + "|" + std::to_string(seconds);
    if (auto name = tapeColorStoredName(color)) text += "|" + *name;
    text += "|3";
    uint64_t hash = fnv1a64(text);
    std::string key;
    // Digits come out lowest first, so each goes in at the front: a hash of 37 gives "1", then
    // "11". The body runs before the test so that a hash of 0 still gives "0".
    do {
        key.insert(key.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[hash % 36]);
        hash /= 36;
    } while (hash != 0);
    return key;
}

}  // namespace tovik
