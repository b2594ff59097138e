// Playback through the application's audio engine: play.
#include "playback/PulsePlayerEngine.h"
#include "tools/devtool/Command.h"
#include "tools/devtool/QtApplication.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace tovik::devtool {
namespace {

nlohmann::ordered_json play(const Arguments& arguments) {
    Arguments args = arguments;
    const auto rate = takeOption(args, "--rate");
    const auto from = takeOption(args, "--from");
    const auto seconds = takeOption(args, "--seconds");
    const std::string file = positional(args, 0, "FILE");
    application();
    PulsePlayerEngine engine;
    if (rate) engine.setRate(static_cast<float>(parseNumber(*rate, "--rate")));
    const double duration = engine.load(file);
    if (from) engine.seek(parseNumber(*from, "--from"));

    nlohmann::ordered_json ticks = nlohmann::ordered_json::array();
    nlohmann::ordered_json out;
    int ends = 0;
    bool externalStop = false;
    std::optional<std::string> failure;
    QEventLoop loop;
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    engine.onTime = [&](double time) { ticks.push_back({elapsed(), time}); };
    engine.onEnd = [&] {
        ++ends;
        out["endedAfter"] = elapsed();
        // A second end report would arrive within a few ticks; wait that long before leaving.
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
    };
    engine.onExternalStop = [&] {
        externalStop = true;
        loop.quit();
    };
    engine.onFailure = [&](const std::exception& error) {
        failure = error.what();
        loop.quit();
    };
    if (!engine.play()) throw std::runtime_error("the sound server did not start playback");
    if (seconds) QTimer::singleShot(static_cast<int>(parseNumber(*seconds, "--seconds") * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double position = engine.currentTime();
    engine.stop();

    out["file"] = file;
    out["duration"] = duration;
    out["rate"] = engine.rate();
    out["position"] = position;
    out["ends"] = ends;
    out["externalStop"] = externalStop;
    out["failure"] = failure ? nlohmann::ordered_json(*failure) : nlohmann::ordered_json(nullptr);
    out["ticks"] = ticks;
    return out;
}

const Registration playCommand("play", "FILE [--rate R] [--from S] [--seconds N]", play);

}  // namespace
}  // namespace tovik::devtool
