// tovik-devtool command over the transcriber: a recording in, its transcript files written
// beside it; the files' paths and the transcript as JSON, the status reports as JSON lines on
// stderr. Models come from $TOVIK_MODELS_DIR (else the application's models folder); the
// user's preferences are neither read nor changed.
#include "tools/devtool/Command.h"

#include "app/transcription/Transcriber.h"
#include "app/transcription/TranscriberSettings.h"

#include <cstdio>

namespace tovik::devtool {
namespace {

nlohmann::ordered_json statusLine(const Transcriber::Status& status) {
    if (status.kind == Transcriber::Status::Kind::transcribing)
        return {{"status", "transcribing"}, {"fraction", status.fraction}};
    return {{"status", "loading"},
            {"model", status.model == Transcriber::Model::speech ? "speech" : "speakers"},
            {"firstTime", status.firstTime},
            {"expected", status.expected}};
}

nlohmann::ordered_json transcribeRecording(const Arguments& given) {
    Arguments args = given;
    MemoryTranscriberSettings settings;
    settings.speakers = !takeFlag(args, "--no-speakers");
    const bool own = takeFlag(args, "--own");
    const std::filesystem::path audio = positional(args, 0, "AUDIO");
    if (args.size() > 1) throw UsageError("unexpected argument " + args[1]);

    Transcriber transcriber(Transcriber::modelsFolder(), settings, Transcriber::appBuildVersion());
    const auto [markdown, transcript] = transcriber.transcribe(audio, std::nullopt, own, [](const auto& status) {
        std::fprintf(stderr, "%s\n", statusLine(status).dump().c_str());
    });
    const std::filesystem::path json = transcriptJSONFile(audio);
    return {{"markdown", markdown.string()},
            {"json", json.string()},
            {"transcript", nlohmann::ordered_json::parse(transcriptJSON(transcript))}};
}

const Registration transcribeRecordingCommand{"transcribe-recording", "AUDIO [--no-speakers] [--own]", transcribeRecording};

}  // namespace
}  // namespace tovik::devtool
