// Renders the product's logo into the PNG that the exports show (the page's icon and the PDF's
// header) and the application's icon in the desktop's icon theme: the main window's cassette,
// stopped at the start, red, without a sticker, in the light look, 256 pixels wide (or SIDE) and
// centred on a square so that a square icon keeps its proportions. Run by the build (on the
// offscreen platform) so that the picture always matches the drawing code.
#include "app/drawing/CassetteDrawing.h"
#include "app/drawing/CassetteState.h"
#include "app/ui/ReelMotion.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int side = argc == 3 ? std::atoi(argv[2]) : 256;
    if ((argc != 2 && argc != 3) || side < 16 || side > 1024) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [SIDE]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const tovik::CassetteState state;  // stopped at 0, red, no title
    tovik::ReelMotion motion;
    const tovik::CassetteDrawing::Frame frame = tovik::makeCassetteFrame(motion, tovik::distantPast, state, true);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double height = std::round(side / 1.44);
    painter.translate(0, (side - height) / 2);
    tovik::CassetteDrawing::drawCassette(painter, QSizeF(side, height), state, frame, false);
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
