// tovik-devtool command over dictation: the microphone for some seconds through the dictation
// capture, the recogniser on what it took, and optionally the paste into the window in front.
// Models come from $TOVIK_MODELS_DIR (else the application's models folder).
#include "tools/devtool/Command.h"

#include "app/capture/AudioDevices.h"
#include "app/capture/DictationCapture.h"
#include "app/shell/FrontAppPaste.h"
#include "app/transcription/Transcriber.h"
#include "app/transcription/TranscriberSettings.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace tovik::devtool {
namespace {

nlohmann::ordered_json dictate(const Arguments& given) {
    Arguments args = given;
    const std::optional<std::string> source = takeOption(args, "--source");
    const bool paste = takeFlag(args, "--paste");
    const double seconds = parseNumber(positional(args, 0, "SECONDS"), "SECONDS");
    if (args.size() > 1) throw UsageError("unexpected argument " + args[1]);
    if (!(seconds > 0) || seconds > 300) throw UsageError("SECONDS must lie between 0 and 300");
    if (source) setStoredMicrophoneReader([name = *source] { return std::optional<std::string>(name); });

    DictationCapture capture;
    capture.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::string micName = capture.micName(), sourceName = capture.sourceName();
    const int restarts = capture.restarts();
    DictationCapture::Result captured = capture.stop();
    float peak = 0;
    for (float sample : captured.samples) peak = std::max(peak, std::fabs(sample));

    MemoryTranscriberSettings settings;
    settings.speakers = false;
    Transcriber transcriber(Transcriber::modelsFolder(), settings, Transcriber::appBuildVersion());
    std::string text = transcriber.transcribe(captured.samples, captured.rate);
    if (!text.empty() && !std::isspace(static_cast<unsigned char>(text.back()))) text += ' ';

    nlohmann::ordered_json result{{"text", text},
                                  {"rate", captured.rate},
                                  {"seconds", captured.rate > 0 ? captured.samples.size() / captured.rate : 0.0},
                                  {"peak", peak},
                                  {"micName", micName},
                                  {"source", sourceName},
                                  {"restarts", restarts},
                                  {"paste", nullptr}};
    if (paste && !text.empty()) {
        static int argc = 1;
        static char name[] = "tovik-devtool";
        static char* argv[] = {name, nullptr};
        QGuiApplication application(argc, argv);
        std::optional<PasteResult> outcome;
        auto job = FrontAppPaste::start(QString::fromStdString(text), true, [&](const PasteResult& done) {
            outcome = done;
            // The window in front fetches the clipboard from this process: it stays a moment.
            QTimer::singleShot(1000, [] { QCoreApplication::quit(); });
        });
        QGuiApplication::exec();
        if (outcome) result["paste"] = pasteOutcomeName(outcome->outcome);
    }
    return result;
}

const Registration dictateCommand{"dictate", "SECONDS [--source NAME] [--paste]", dictate};

}  // namespace
}  // namespace tovik::devtool
