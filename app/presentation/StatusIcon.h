// The tray icon's pictures: the icon theme's symbolic icons where it has them, else a small drawn
// cassette, idle in a grey that reads on any panel, its reels
// turning red while a recording runs, with a green badge when a result is ready, and three
// symbols of our own (a waveform while dictating, sparkles while summarising, a text bubble while
// transcribing). Drawn with QPainter into square pixmaps of 22 and 44 pixels.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <optional>
#include <string>

class QPainter;

namespace tovik {

enum class StatusIconKind { idle, recording, dictating, summarizing, busy, done };

// The first that applies wins: dictating, recording, summarizing, busy, done, else idle.
StatusIconKind statusIconKind(bool recording, bool busy, bool summarizing, bool dictating, bool done);

const char* statusIconKindName(StatusIconKind kind);
std::optional<StatusIconKind> statusIconKindNamed(const std::string& name);

// What a screen reader says of the icon.
std::string statusIconDescription(StatusIconKind kind);

// Each reel tick turns the spokes this far back; the idle cassette shows them at a quarter turn.
inline constexpr double reelStep = 0.20943951023931953;  // 2π/30
inline constexpr double idleReelAngle = 1.5707963267948966;

// The cassette in the 22 × 16 unit art box, y up from its bottom left, every line stroked in
// `colour`: body, tape guide, both reels with three spokes at `angle` (radians).
void drawReelIcon(QPainter& painter, const QColor& colour, double angle);

// One drawn picture of `kind` in a square of `side` pixels, the art centred, in colours that read
// on light and dark panels. `reelAngle` turns the recording reel.
QPixmap statusIconPixmap(StatusIconKind kind, int side, double reelAngle);

// The symbolic icon of the icon theme for `kind` ("tovik-symbolic", "tovik-recording-symbolic", …),
// which the tray host recolours for its panel; and whether the theme has it.
const char* statusIconThemeName(StatusIconKind kind);
bool statusIconThemed(StatusIconKind kind);

// The tray's icon for the state: the theme's symbolic icon where it has one, else the drawn
// pictures at 22 and 44 pixels.
QIcon statusIcon(bool recording, bool busy, bool summarizing, bool dictating, bool done, double reelAngle);
QIcon statusIcon(StatusIconKind kind, double reelAngle);
QIcon drawnStatusIcon(StatusIconKind kind, double reelAngle);

}  // namespace tovik
