// The record command: a recording through the real recorder on the sound server.
#include "tools/devtool/Command.h"
#include "tools/devtool/QtApplication.h"

#include "app/capture/AudioDevices.h"
#include "app/capture/Recorder.h"

#include <QCoreApplication>
#include <QTimer>


namespace tovik::devtool {
namespace {

nlohmann::ordered_json record(Arguments args) {
    const std::optional<std::string> microphone = takeOption(args, "--mic");
    const double seconds = parseNumber(positional(args, 0, "SECONDS"), "SECONDS");
    const std::string out = positional(args, 1, "OUT.caf");
    if (!(seconds >= 0 && seconds <= 43'200)) throw UsageError("SECONDS out of range");
    if (microphone) {
        setStoredMicrophoneReader([microphone] { return microphone; });
    }

    devtool::application();

    Recorder recorder(out);
    std::optional<std::string> failure;
    recorder.onFailure = [&](const std::string& message) {
        failure = message;
        QCoreApplication::quit();
    };
    recorder.start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    recorder.stop();
    if (failure) {
        throw std::runtime_error(*failure);
    }

    nlohmann::ordered_json result;
    result["file"] = out;
    result["frames"] = recorder.writer()->frames();
    result["seconds"] = static_cast<double>(recorder.writer()->frames()) / FileWriter::fileSampleRate;
    result["microphone"] = recorder.micUID() ? nlohmann::ordered_json(*recorder.micUID()) : nullptr;
    result["systemAudio"] = recorder.systemAudioSource();
    result["microphonePeak"] = recorder.stats().microphonePeak();
    result["systemPeak"] = recorder.stats().systemPeak();
    result["rebuilds"] = recorder.rebuildCount();
    result["serverLosses"] = recorder.serverLossCount();
    result["droppedFrames"] = recorder.stats().droppedFrames();
    result["writeError"] = recorder.writer()->lastWriteError();
    return result;
}

static Registration recordCommand{"record", "record SECONDS OUT.caf [--mic NAME]", record};

}  // namespace
}  // namespace tovik::devtool
