// Transcripts from the shell: render a JSON transcript as Markdown or plain text, and show
// how a transcript file reads.
#include "tools/devtool/Command.h"

#include "app/strings/StringTable.h"
#include "app/transcripts/Transcript.h"
#include "app/transcripts/TranscriptDocuments.h"

namespace fs = std::filesystem;

namespace tovik::devtool {
namespace {

nlohmann::ordered_json optionalJson(const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json transcriptRender(const Arguments& given) {
    Arguments args = given;
    const std::string format = takeOption(args, "--format").value_or("md");
    if (format != "md" && format != "txt") throw UsageError("--format must be md or txt");
    const std::string locale = takeOption(args, "--locale").value_or(preferredLocale());
    const fs::path file = positional(args, 0, "TRANSCRIPT.json");
    const Transcript transcript = readTranscript(file);
    nlohmann::ordered_json out;
    out["file"] = file.string();
    out["format"] = format;
    out["locale"] = locale;
    out["document"] = format == "md" ? transcriptMarkdown(transcript, locale) + transcriptMarkdownBody(transcript)
                                     : transcriptPlainText(transcript, locale);
    return out;
}

nlohmann::ordered_json transcriptCheck(const Arguments& args) {
    const fs::path file = positional(args, 0, "TRANSCRIPT.json");
    const Transcript transcript = readTranscript(file);
    nlohmann::ordered_json segments = nlohmann::ordered_json::array();
    for (const auto& segment : transcript.segments) {
        nlohmann::ordered_json words = nlohmann::ordered_json::array();
        for (const auto& word : segment.words) words.push_back({{"text", word.text}, {"start", word.start}, {"end", word.end}});
        nlohmann::ordered_json entry;
        entry["speaker"] = segment.speaker;
        entry["channel"] = optionalJson(segment.channel);
        entry["speakerNumber"] = optionalJson(segment.speakerNumber);
        entry["start"] = segment.start();
        entry["end"] = segment.end();
        entry["words"] = std::move(words);
        segments.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["file"] = file.string();
    out["title"] = transcript.title;
    out["duration"] = transcript.duration;
    out["mode"] = transcript.mode;
    out["sayoVersion"] = transcript.sayoVersion;
    out["huloVersion"] = optionalJson(transcript.huloVersion);
    out["crosstalkRemoved"] = transcript.crosstalkRemoved;
    out["speakerNames"] = transcript.speakerNames;
    out["audioFile"] = optionalJson(transcript.audioFile);
    out["recorded"] = transcript.recorded ? nlohmann::ordered_json(formatRecordedDate(*transcript.recorded))
                                          : nlohmann::ordered_json(nullptr);
    out["extraKeys"] = nlohmann::ordered_json::array();
    for (const auto& [key, value] : transcript.extra->items()) out["extraKeys"].push_back(key);
    out["unnamedSpeakers"] = transcript.unnamedSpeakers();
    out["segments"] = std::move(segments);
    return out;
}

Registration transcriptRenderCommand{"transcript-render", "TRANSCRIPT.json [--format md|txt] [--locale L]", transcriptRender};
Registration transcriptCheckCommand{"transcript-check", "TRANSCRIPT.json", transcriptCheck};

}  // namespace
}  // namespace tovik::devtool
