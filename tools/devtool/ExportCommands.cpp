// Exports from the shell: a recording's audio page, and its share document as Markdown, plain
// text or PDF.
#include "tools/devtool/Command.h"
#include "tools/devtool/QtApplication.h"

#include "app/export/SharePDF.h"
#include "app/export/ShareTexts.h"
#include "app/export/Summaries.h"
#include "app/export/WebPageFile.h"
#include "app/files/FileCoordination.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/Transcript.h"
#include "speech/runtime/platform/FileOps.h"

namespace fs = std::filesystem;

namespace tovik::devtool {
namespace {

nlohmann::ordered_json exportPage(const Arguments& given) {
    Arguments args = given;
    const bool compact = takeFlag(args, "--compact");
    const auto out = takeOption(args, "--out");
    if (!out) throw UsageError("--out DIR is required");
    const fs::path transcript = positional(args, 0, "TRANSCRIPT.json");
    const fs::path page = makeWebPageFile(transcript, compact);
    fs::create_directories(*out);
    const fs::path copy = fs::path(*out) / page.filename();
    fs::copy_file(page, copy, fs::copy_options::overwrite_existing);
    nlohmann::ordered_json result;
    result["file"] = copy.string();
    result["shareFile"] = page.string();
    result["bytes"] = fs::file_size(copy);
    result["compact"] = compact;
    return result;
}

nlohmann::ordered_json exportDocument(const Arguments& given) {
    Arguments args = given;
    std::vector<std::string> names;
    while (auto name = takeOption(args, "--summary")) names.push_back(*name);
    const bool withoutTranscript = takeFlag(args, "--no-transcript");
    const std::string format = takeOption(args, "--format").value_or("");
    if (format != "md" && format != "txt" && format != "pdf") throw UsageError("--format must be md, txt or pdf");
    const auto out = takeOption(args, "--out");
    if (!out) throw UsageError("--out FILE is required");
    const std::string locale = takeOption(args, "--locale").value_or(preferredLocale());
    const fs::path file = positional(args, 0, "TRANSCRIPT.json");

    ShareDocument document{readTranscript(file).withMarkers(file), {}, !withoutTranscript};
    const auto summaries = summariesOfRecording(file);
    for (const auto& name : names) {
        auto found = std::find_if(summaries.begin(), summaries.end(), [&](const auto& s) { return s.name == name; });
        if (found == summaries.end()) throw std::runtime_error("No summary named " + name);
        document.summaries.push_back(*found);
    }
    if (format == "pdf") {
        guiApplication();  // the PDF lays its text out with Qt Gui's fonts
        writeShareDocumentPDF(document, locale, renderLogoImage(), *out);
    } else {
        writeFileAtomically(*out, format == "md" ? document.markdown(locale) : document.plainText(locale));
    }
    nlohmann::ordered_json result;
    result["file"] = *out;
    result["format"] = format;
    result["summaries"] = names;
    result["bytes"] = fs::file_size(*out);
    return result;
}

const Registration exportPageCommand("export-page", "export-page TRANSCRIPT.json [--compact] --out DIR", exportPage);
const Registration exportDocCommand(
    "export-doc",
    "export-doc TRANSCRIPT.json [--summary NAME]... [--no-transcript] --format md|txt|pdf --out FILE [--locale L]",
    exportDocument);

}  // namespace
}  // namespace tovik::devtool
