#include "app/presentation/StatusIcon.h"

#include "app/strings/StringTable.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>
#include <numbers>

namespace tovik {
namespace {

// A panel gives an X client no colour, so the drawn pictures take colours that read on a white
// and on a black panel alike (a contrast of 3:1 or more on both): a mid grey for the cassette and
// the text bubble, and red, orange, purple and green deep enough for a white panel.
const QColor systemRed(255, 59, 48);
const QColor trayOrange(224, 108, 0);
const QColor trayGreen(31, 157, 69);
const QColor systemPurple(175, 82, 222);

constexpr double artHeight = 16;
constexpr double reelWidth = 22;
constexpr double doneWidth = 25;

const QColor trayGrey(122, 122, 122);

// Prepares the painter to draw in art units (y up) for art `width` × 16 centred in the square.
void enterArtBox(QPainter& painter, int side, double width) {
    const double scale = side / width;
    painter.translate(0, (side - artHeight * scale) / 2);
    painter.scale(scale, scale);
    painter.translate(0, artHeight);
    painter.scale(1, -1);
}

void strokeSpokes(QPainter& painter, QPointF centre, double angle) {
    constexpr double radius = 2.7;
    QPainterPath spokes;
    for (int k = 0; k < 3; ++k) {
        const double a = angle + k * 2 * std::numbers::pi / 3;
        spokes.moveTo(centre);
        spokes.lineTo(centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a));
    }
    painter.setPen(QPen(painter.pen().color(), 1.1));
    painter.drawPath(spokes);
}

void drawDoneIcon(QPainter& painter, const QColor& reelColour) {
    drawReelIcon(painter, reelColour, idleReelAngle);
    const QRectF badge(16, 7, 9, 9);
    // A transparent ring keeps the badge apart from the cassette's outline.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(badge.adjusted(-1.2, -1.2, 1.2, 1.2));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(trayGreen);
    painter.drawEllipse(badge);
    QPainterPath tick;
    tick.moveTo(badge.left() + 2.3, badge.center().y() + 0.1);
    tick.lineTo(badge.left() + 3.9, badge.top() + 2.5);
    tick.lineTo(badge.right() - 2.2, badge.bottom() - 2.6);
    painter.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
}

// One of the symbols, a black shape in a 16-unit box, coloured and centred in the square.
QPixmap symbolPixmap(const char* name, int side, const QColor& colour) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/tovik/presentation/symbols/%1.svg").arg(QLatin1String(name)));
    if (!renderer.isValid()) {
        return {};
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The symbol takes 16 of the 22 units, as the cassette's height does.
    const double size = side * artHeight / reelWidth;
    const double inset = (side - size) / 2;
    renderer.render(&painter, QRectF(inset, inset, size, size));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}

}  // namespace

StatusIconKind statusIconKind(bool recording, bool busy, bool summarizing, bool dictating, bool done) {
    if (dictating) return StatusIconKind::dictating;
    if (recording) return StatusIconKind::recording;
    if (summarizing) return StatusIconKind::summarizing;
    if (busy) return StatusIconKind::busy;
    if (done) return StatusIconKind::done;
    return StatusIconKind::idle;
}

const char* statusIconKindName(StatusIconKind kind) {
    switch (kind) {
    case StatusIconKind::idle: return "idle";
    case StatusIconKind::recording: return "recording";
    case StatusIconKind::dictating: return "dictating";
    case StatusIconKind::summarizing: return "summarizing";
    case StatusIconKind::busy: return "busy";
    case StatusIconKind::done: return "done";
    }
    return "";
}

std::optional<StatusIconKind> statusIconKindNamed(const std::string& name) {
    for (auto kind : {StatusIconKind::idle, StatusIconKind::recording, StatusIconKind::dictating,
                      StatusIconKind::summarizing, StatusIconKind::busy, StatusIconKind::done}) {
        if (name == statusIconKindName(kind)) return kind;
    }
    return std::nullopt;
}

std::string statusIconDescription(StatusIconKind kind) {
    switch (kind) {
    case StatusIconKind::idle: return "Tovik";
    case StatusIconKind::recording: return localizedText("a11y.recording", "Tovik neemt op");
    case StatusIconKind::dictating: return localizedText("a11y.listening", "Tovik luistert");
    case StatusIconKind::summarizing: return localizedText("a11y.summarizing", "Tovik vat samen");
    case StatusIconKind::busy: return localizedText("a11y.transcribing", "Tovik transcribeert");
    case StatusIconKind::done: return localizedText("a11y.done", "Tovik is klaar");
    }
    return "Tovik";
}

void drawReelIcon(QPainter& painter, const QColor& colour, double angle) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, 1.4));
    painter.drawRoundedRect(QRectF(1.0, 1.2, 20.0, 13.6), 2.6, 2.6);
    QPainterPath guide;
    guide.moveTo(5.5, 1.2);
    guide.lineTo(7.0, 4.2);
    guide.lineTo(15.0, 4.2);
    guide.lineTo(16.5, 1.2);
    painter.setPen(QPen(colour, 1.1));
    painter.drawPath(guide);
    for (const QPointF centre : {QPointF(7.0, 9.4), QPointF(15.0, 9.4)}) {
        painter.setPen(QPen(colour, 1.2));
        painter.drawEllipse(centre, 2.7, 2.7);
        strokeSpokes(painter, centre, angle);
    }
    painter.restore();
}

QPixmap statusIconPixmap(StatusIconKind kind, int side, double reelAngle) {
    switch (kind) {
    case StatusIconKind::dictating: return symbolPixmap("waveform", side, trayOrange);
    case StatusIconKind::summarizing: return symbolPixmap("sparkles", side, systemPurple);
    case StatusIconKind::busy: return symbolPixmap("text-bubble", side, trayGrey);
    default: break;
    }
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (kind == StatusIconKind::done) {
        enterArtBox(painter, side, doneWidth);
        drawDoneIcon(painter, trayGrey);
    } else {
        enterArtBox(painter, side, reelWidth);
        const bool recording = kind == StatusIconKind::recording;
        drawReelIcon(painter, recording ? systemRed : trayGrey, recording ? reelAngle : idleReelAngle);
    }
    return pixmap;
}

const char* statusIconThemeName(StatusIconKind kind) {
    switch (kind) {
    case StatusIconKind::idle: return "tovik-symbolic";
    case StatusIconKind::recording: return "tovik-recording-symbolic";
    case StatusIconKind::dictating: return "tovik-dictating-symbolic";
    case StatusIconKind::summarizing: return "tovik-summarizing-symbolic";
    case StatusIconKind::busy: return "tovik-transcribing-symbolic";
    case StatusIconKind::done: return "tovik-done-symbolic";
    }
    return "tovik-symbolic";
}

bool statusIconThemed(StatusIconKind kind) { return QIcon::hasThemeIcon(QLatin1String(statusIconThemeName(kind))); }

QIcon drawnStatusIcon(StatusIconKind kind, double reelAngle) {
    QIcon icon;
    for (int side : {22, 44}) {
        icon.addPixmap(statusIconPixmap(kind, side, reelAngle));
    }
    return icon;
}

QIcon statusIcon(StatusIconKind kind, double reelAngle) {
    // The host recolours a symbolic icon of the theme to suit its panel; where the icon theme
    // holds none (a program run from its build), the drawn picture stands in.
    if (statusIconThemed(kind)) {
        return QIcon::fromTheme(QLatin1String(statusIconThemeName(kind)));
    }
    return drawnStatusIcon(kind, reelAngle);
}

QIcon statusIcon(bool recording, bool busy, bool summarizing, bool dictating, bool done, double reelAngle) {
    return statusIcon(statusIconKind(recording, busy, summarizing, dictating, done), reelAngle);
}

}  // namespace tovik
