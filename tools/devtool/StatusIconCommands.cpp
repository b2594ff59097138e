// The tray icon from the shell: draws one of its pictures at eight times the tray's 22 pixels,
// for a person to look at, alone or laid on a panel of the colour given.
#include "tools/devtool/Command.h"
#include "tools/devtool/QtApplication.h"

#include "app/presentation/StatusIcon.h"

#include <QPainter>

namespace tovik::devtool {
namespace {

constexpr int magnifiedSide = 22 * 8;

nlohmann::ordered_json statusIconCommand(const Arguments& given) {
    Arguments args = given;
    const auto out = takeOption(args, "--out");
    if (!out) throw UsageError("--out is needed");
    const double angle = parseNumber(takeOption(args, "--angle").value_or("1.5707963267948966"), "--angle");
    const auto panel = takeOption(args, "--panel");
    const std::string name = positional(args, 0, "KIND");
    const auto kind = statusIconKindNamed(name);
    if (!kind) throw UsageError("KIND is idle, recording, dictating, summarizing, busy or done: " + name);

    guiApplication();
    QPixmap pixmap = statusIconPixmap(*kind, magnifiedSide, angle);
    if (pixmap.isNull()) throw std::runtime_error("no picture for " + name);
    if (panel) {
        const QColor colour(QString::fromStdString(*panel));
        if (!colour.isValid()) throw UsageError("--panel is a colour (white, #2b2b2b): " + *panel);
        QPixmap onPanel(pixmap.size());
        onPanel.fill(colour);
        QPainter painter(&onPanel);
        painter.drawPixmap(0, 0, pixmap);
        painter.end();
        pixmap = onPanel;
    }
    if (!pixmap.save(QString::fromStdString(*out), "PNG")) throw std::runtime_error("cannot write " + *out);
    nlohmann::ordered_json result;
    result["out"] = *out;
    result["kind"] = statusIconKindName(*kind);
    result["side"] = pixmap.width();
    result["angle"] = angle;
    result["panel"] = panel.value_or("");
    result["description"] = statusIconDescription(*kind);
    return result;
}

const Registration statusIconRegistration(
    "status-icon", "idle|recording|dictating|summarizing|busy|done [--angle A] [--panel COLOUR] --out FILE.png",
    statusIconCommand);

}  // namespace
}  // namespace tovik::devtool
