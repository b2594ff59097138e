// tovik-devtool command over the whole recogniser: an audio file in, the result as JSON.
#include "tools/devtool/Command.h"

#include "speech/recognition/Sayo.h"

namespace tovik::devtool {
namespace {

nlohmann::ordered_json transcribe(const Arguments& given) {
    Arguments args = given;
    // Each "--phrase TEXT" names one phrase the recogniser should prefer.
    Sayo::Vocabulary phrases;
    while (auto phrase = takeOption(args, "--phrase")) phrases.push_back(*phrase);
    Sayo sayo(positional(args, 0, "MODEL_DIR"));
    const SayoResult result = sayo.transcribe(std::filesystem::path(positional(args, 1, "AUDIO")), phrases);
    nlohmann::ordered_json words = nlohmann::ordered_json::array();
    for (const Word& word : result.words) words.push_back(word);
    return {{"phrases", phrases},
            {"text", result.text},
            {"words", words},
            {"duration", result.duration},
            {"processingTime", result.processingTime}};
}

const Registration transcribeCommand{"transcribe", "MODEL_DIR AUDIO [--phrase TEXT]...", transcribe};

}  // namespace
}  // namespace tovik::devtool
