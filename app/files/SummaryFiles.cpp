/*
 * Builds the path of a summary file and takes the template's name back out of such a path, so the
 * two functions must agree on the order of base, file word and name. The way back is not exact: a
 * "/" or ":" that became "-" stays a "-" in the name returned.
 */
#include "app/files/SummaryFiles.h"

#include "app/files/RecordingNames.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace tovik {
namespace {

size_t characterCount(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text) {
        // Continuation bytes look like 10xxxxxx, so counting the others counts code points: "é" is
        // two bytes but one character.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

// The text after the first `characters` code points.
std::string dropCharacters(const std::string& text, size_t characters) {
    size_t i = 0;
    while (i < text.size() && characters > 0) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        --characters;
    }
    return text.substr(i);
}

}  // namespace

fs::path summaryFile(const fs::path& transcriptJSON, const std::string& templateName, const std::string& fileWord) {
    std::string name = templateName;
    std::replace(name.begin(), name.end(), '/', '-');
    std::replace(name.begin(), name.end(), ':', '-');
    return transcriptJSON.parent_path() / recordingFileName(transcriptJSON.stem().string(), " " + fileWord + " " + name + ".md");
}

std::optional<std::string> summaryNameOf(const fs::path& file, const std::string& base) {
    if (file.extension() != ".md") return std::nullopt;
    const std::string stem = file.stem().string();
    // The added space keeps base "Talk" from claiming "Talks Summary Brief.md".
    if (stem.rfind(base + " ", 0) != 0) return std::nullopt;
    // With base "Talk", "Talk Summary Brief" loses five characters, and "Summary Brief" then gives
    // "Brief".
    const std::string rest = dropCharacters(stem, characterCount(base) + 1);
    // At most one split at spaces, empty pieces left out: the file word, then the name.
    const size_t wordStart = rest.find_first_not_of(' ');
    if (wordStart == std::string::npos) return rest;
    const size_t wordEnd = rest.find(' ', wordStart);
    if (wordEnd == std::string::npos) return rest;
    const size_t nameStart = rest.find_first_not_of(' ', wordEnd);
    if (nameStart == std::string::npos) return rest;
    return rest.substr(nameStart);
}

}  // namespace tovik
