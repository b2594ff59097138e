// Summaries from the shell: summarise a JSON transcript with a template file on the local
// language-model server and write the summary file beside the transcript.
#include "tools/devtool/Command.h"

#include "app/files/FileCoordination.h"
#include "app/files/SummaryFiles.h"
#include "app/preferences/AppLanguage.h"
#include "app/strings/StringTable.h"
#include "app/summaries/Summariser.h"
#include "app/summaries/SummaryTemplates.h"
#include "app/transcripts/Transcript.h"
#include "speech/runtime/platform/FileOps.h"

#include <cstdio>

namespace fs = std::filesystem;

namespace tovik::devtool {
namespace {

nlohmann::ordered_json summarise(const Arguments& given) {
    Arguments args = given;
    LanguageModelSettings settings = languageModelSettings(sharedDefaults());
    if (auto endpoint = takeOption(args, "--endpoint")) settings.endpoint = *endpoint;
    if (auto timeout = takeOption(args, "--timeout")) {
        settings.idleTimeout = std::chrono::seconds(static_cast<long>(parseNumber(*timeout, "--timeout")));
    }
    const fs::path transcriptFile = positional(args, 0, "TRANSCRIPT.json");
    const fs::path templateFile = positional(args, 1, "TEMPLATE.md");
    const auto text = readTextCoordinated(templateFile);
    if (!text) throw std::runtime_error("cannot read the template " + templateFile.string());
    const Summaries::Template summaryTemplate{templateFile.stem().string(), *text};
    const Transcript transcript = readTranscript(transcriptFile);
    ChatServerModel model(settings);
    const std::string summary = Summaries::summarize(transcript, summaryTemplate.text, model, [](double fraction) {
        std::fprintf(stderr, "{\"progress\":%.4f}\n", fraction);
    });
    const fs::path file = summaryFile(transcriptFile, summaryTemplate.name, Summaries::fileWord());
    const std::string document = Summaries::summaryDocument(transcript.title, summaryTemplate.name, summary,
                                                            std::chrono::system_clock::now(), preferredLocale());
    coordinateWriting(file, [&](const fs::path& target) { writeFileAtomically(target, document); });
    nlohmann::ordered_json out;
    out["file"] = file.string();
    return out;
}

const Registration summariseCommand("summarise", "summarise TRANSCRIPT.json TEMPLATE.md [--endpoint URL] [--timeout SECONDS]", summarise);

}  // namespace
}  // namespace tovik::devtool
