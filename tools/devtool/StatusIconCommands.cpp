// The tray icon from the shell: draws one of its pictures at eight times the tray's 22 pixels,
// for a person to look at.
#include "tools/devtool/Command.h"
#include "tools/devtool/QtApplication.h"

#include "app/presentation/StatusIcon.h"

namespace tovik::devtool {
namespace {

constexpr int magnifiedSide = 22 * 8;

nlohmann::ordered_json statusIconCommand(const Arguments& given) {
    Arguments args = given;
    const auto out = takeOption(args, "--out");
    if (!out) throw UsageError("--out is needed");
    const double angle = parseNumber(takeOption(args, "--angle").value_or("1.5707963267948966"), "--angle");
    const bool dark = takeFlag(args, "--dark");
    const std::string name = positional(args, 0, "KIND");
    const auto kind = statusIconKindNamed(name);
    if (!kind) throw UsageError("KIND is idle, recording, dictating, summarizing, busy or done: " + name);

    guiApplication();
    const QPixmap pixmap = statusIconPixmap(*kind, magnifiedSide, angle, dark);
    if (pixmap.isNull()) throw std::runtime_error("no picture for " + name);
    if (!pixmap.save(QString::fromStdString(*out), "PNG")) throw std::runtime_error("cannot write " + *out);
    nlohmann::ordered_json result;
    result["out"] = *out;
    result["kind"] = statusIconKindName(*kind);
    result["side"] = pixmap.width();
    result["angle"] = angle;
    result["dark"] = dark;
    result["description"] = statusIconDescription(*kind);
    return result;
}

const Registration statusIconRegistration(
    "status-icon", "idle|recording|dictating|summarizing|busy|done [--angle A] [--dark] --out FILE.png",
    statusIconCommand);

}  // namespace
}  // namespace tovik::devtool
