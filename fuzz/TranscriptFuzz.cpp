// A transcript file on any bytes: reading it, writing it back, and the documents and the display
// made from it. What reads as a transcript must write, read back and write again to the same
// bytes, so a rewrite (renaming a speaker, saving markers) never changes what it did not touch.
#include "app/transcripts/TranscriberError.h"
#include "app/transcripts/Transcript.h"
#include "app/transcripts/TranscriptDisplay.h"
#include "app/transcripts/TranscriptDocuments.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Writing refuses numbers JSON cannot hold and text that is not UTF-8; both are documented.
bool writeOrRefuse(const tovik::Transcript& transcript, std::string& written) {
    try {
        written = tovik::transcriptJSON(transcript);
        return true;
    } catch (const std::invalid_argument&) {
    } catch (const nlohmann::json::type_error&) {
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    tovik::Transcript transcript;
    try {
        transcript = tovik::transcriptFromJSONText(text, "fuzz.json");
    } catch (const tovik::TranscriberError&) {
        return 0;
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const std::invalid_argument&) {
        return 0;  // nested deeper than any transcript: refused before it is built
    }

    transcript.markers();
    transcript.speakerLabels();
    transcript.unnamedSpeakers();
    for (const auto& label : transcript.speakerLabels()) transcript.displayName(label);
    tovik::displayTurns(transcript);
    try {
        tovik::transcriptMarkdown(transcript, "nl_NL");
        tovik::transcriptPlainText(transcript, "en_GB");
    } catch (const nlohmann::json::type_error&) {
        // Text that is not UTF-8 is refused where documents escape it.
    }

    std::string first;
    if (!writeOrRefuse(transcript, first)) return 0;
    const tovik::Transcript reread = tovik::transcriptFromJSONText(first, "fuzz.json");
    std::string second;
    if (!writeOrRefuse(reread, second) || second != first) __builtin_trap();
    return 0;
}
