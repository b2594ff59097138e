// Renders the word mark into the PNG that the exports show as the product's logo; run by the
// build (on the offscreen platform) so that the picture always matches the drawing code.
#include "app/ui/BrandMarks.h"
#include "app/ui/Palette.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    constexpr double size = 128;
    constexpr double margin = 8;
    const tovik::BrandMarkMetrics metrics = tovik::brandMarkMetrics(size);
    QImage image(static_cast<int>(std::ceil(metrics.width + 2 * margin)),
                 static_cast<int>(std::ceil(metrics.ascent + metrics.descent + 2 * margin)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    tovik::drawBrandMark(painter, QPointF(margin, margin + metrics.ascent), size, tovik::selectionNavy().light);
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
