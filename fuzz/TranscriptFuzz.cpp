// A transcript file on any bytes: reading it, writing it back, and the documents and the display
// made from it. What reads as a transcript must write, read back and write again to the same
// bytes, so a rewrite (renaming a speaker, saving markers) never changes what it did not touch.
#include "app/library/TranscriptTexts.h"
#include "app/transcripts/TranscriberError.h"
#include "app/transcripts/Transcript.h"
#include "app/transcripts/TranscriptDisplay.h"
#include "app/transcripts/TranscriptDocuments.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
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
    // The library's quick read of the texts takes and refuses exactly what the full read does.
    std::optional<tovik::TranscriptTexts> quick;
    try {
        quick = tovik::transcriptTextsFromJSONText(text);
    } catch (const std::invalid_argument&) {
    }
    tovik::Transcript transcript;
    try {
        transcript = tovik::transcriptFromJSONText(text, "fuzz.json");
    } catch (const tovik::TranscriberError&) {
        if (quick) __builtin_trap();
        return 0;
    } catch (const nlohmann::json::exception&) {
        if (quick) __builtin_trap();
        return 0;
    } catch (const std::invalid_argument&) {
        if (quick) __builtin_trap();
        return 0;  // nested deeper than any transcript: refused before it is built
    }
    tovik::TranscriptTexts full;
    for (const auto& [label, given] : transcript.speakerNames) full.speakerNames.push_back(given);
    for (const auto& segment : transcript.segments) full.segments.push_back(segment.text());
    if (!quick || quick->segments != full.segments || quick->speakerNames != full.speakerNames) __builtin_trap();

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
