// The cassette and the cover from the shell: draw one cassette into a PNG, and embed a
// recording folder's cover picture. Drawing needs a Qt Gui application, made here on the
// offscreen platform before anything makes the shared Core one.
#include "tools/devtool/Command.h"
#include "tools/devtool/QtApplication.h"

#include "app/covers/CoverEmbedding.h"
#include "app/drawing/CassetteDrawing.h"
#include "app/drawing/CassetteState.h"
#include "app/drawing/CoverArt.h"
#include "app/files/RecordingSidecar.h"
#include "app/ui/ReelMotion.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace fs = std::filesystem;

namespace tovik::devtool {
namespace {

// "paused" means a paused recording, not paused playback. Any other name is a usage error.
CassetteState::Mode modeNamed(const std::string& name) {
    if (name == "stopped") return CassetteState::Mode::stopped;
    if (name == "recording") return CassetteState::Mode::recording;
    if (name == "paused") return CassetteState::Mode::recordingPaused;
    if (name == "playing") return CassetteState::Mode::playing;
    throw UsageError("--state is stopped, recording, paused or playing: " + name);
}

// Reads and checks the options first, so that a usage mistake ends the command before the Qt
// application is made or a file written. Then it draws one frame, saves it and reports the numbers
// behind the picture.
nlohmann::ordered_json cassette(const Arguments& given) {
    Arguments args = given;
    const auto stateName = takeOption(args, "--state");
    const auto progressText = takeOption(args, "--progress");
    const auto out = takeOption(args, "--out");
    if (!stateName || !progressText || !out) throw UsageError("--state, --progress and --out are needed");
    const bool dark = takeFlag(args, "--dark");
    const std::string colorName = takeOption(args, "--color").value_or("red");
    const auto color = tapeColorNamed(colorName);
    if (!color) throw UsageError("unknown colour: " + colorName);
    const double width = parseNumber(takeOption(args, "--width").value_or("720"), "--width");
    // Stated as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(width >= 16 && width <= 4096)) throw UsageError("--width lies between 16 and 4096");

    CassetteState state;
    // The mode has to be set before isRecording() is asked below, since the progress limit and the
    // position both depend on it.
    state.mode = modeNamed(*stateName);
    state.title = takeOption(args, "--title").value_or("");
    state.color = *color;
    state.level = static_cast<float>(parseNumber(takeOption(args, "--level").value_or("0"), "--level"));
    state.duration = parseNumber(takeOption(args, "--duration").value_or("3600"), "--duration");
    const double progress = parseNumber(*progressText, "--progress");
    // While recording, progress 1 would need log1p(-1), which is minus infinity, so only the other
    // modes may reach the end.
    if (!(progress >= 0 && progress < 1) && !(progress == 1 && !state.isRecording()))
        throw UsageError("--progress lies in 0…1 (below 1 while recording)");
    // The position that shows this progress.
    state.position = state.isRecording() ? -1800 * std::log1p(-progress) : progress * state.duration;

    guiApplication();
    ReelMotion motion;
    const Date now = std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
    const CassetteDrawing::Frame frame = makeCassetteFrame(motion, now, state, true);
    // The height follows from the width at 1.44 to 1: 720 gives 500, and the smallest width, 16,
    // gives 11.
    QImage image(static_cast<int>(width), static_cast<int>(std::lround(width / 1.44)), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before anything is drawn on it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    CassetteDrawing::drawCassette(painter, image.size(), state, frame, dark);
    // Painting has to end before the image is saved.
    painter.end();
    if (!image.save(QString::fromStdString(*out), "PNG")) throw std::runtime_error("cannot write " + *out);

    const StickerJitter jitter = stickerJitter(state.title);
    nlohmann::ordered_json result;
    result["out"] = *out;
    result["width"] = image.width();
    result["height"] = image.height();
    result["position"] = state.position;
    // Computed back from the position, so it can be compared with the --progress given.
    result["progress"] = state.progress();
    result["leftRadius"] = frame.leftRadius;
    result["rightRadius"] = frame.rightRadius;
    result["meter"] = frame.meter ? nlohmann::ordered_json(*frame.meter) : nlohmann::ordered_json(nullptr);
    result["lamp"] = frame.lamp;
    result["stickerAngle"] = jitter.angle;
    result["stickerOffset"] = {jitter.dx, jitter.dy};
    return result;
}

// Waits for an embedding that reports its end through a callback, then reads the folder again to
// report what is there now.
nlohmann::ordered_json embedCover(const Arguments& given) {
    Arguments args = given;
    const bool refresh = takeFlag(args, "--refresh");
    const fs::path folder = fs::absolute(positional(args, 0, "FOLDER"));
    guiApplication();
    QEventLoop loop;
    bool ended = false;
    // Declared after `loop` and `ended`, so it is destroyed before them; the callback it is given
    // refers to both.
    CoverEmbedding covers;
    covers.embedCover(folder, refresh, [&] {
        ended = true;
        loop.quit();
    });
    // The callback may already have run inside embedCover. A quit() before exec() has no effect,
    // so entering the loop then would wait for an end that has passed.
    if (!ended) loop.exec();
    std::optional<std::string> key;
    // Metadata that cannot be read leaves the key null in the result instead of failing the
    // command.
    try {
        key = RecordingMeta::read(folder).coverKey;
    } catch (const std::exception&) {
    }
    const auto cover = coverImageURL(folder);
    nlohmann::ordered_json result;
    result["folder"] = folder.string();
    result["coverKey"] = key ? nlohmann::ordered_json(*key) : nlohmann::ordered_json(nullptr);
    result["cover"] = cover ? nlohmann::ordered_json(cover->string()) : nlohmann::ordered_json(nullptr);
    return result;
}

// The name is the key in the command table, so a second registration under it would replace this
// one.
const Registration cassetteCommand(
    "cassette",
    "cassette --state stopped|recording|paused|playing --progress P [--dark] [--color C] [--title T] "
    "[--level L] [--duration SECONDS] [--width PIXELS] --out FILE.png",
    cassette);
const Registration embedCoverCommand("embed-cover", "embed-cover FOLDER [--refresh]", embedCover);

}  // namespace
}  // namespace tovik::devtool
