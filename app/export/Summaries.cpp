#include "app/export/Summaries.h"

#include "app/export/ExportText.h"
#include "app/files/FileCoordination.h"
#include "app/strings/StringTable.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace tovik {
namespace {

size_t characterCount(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text) {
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

std::string summaryName(const std::string& stem, const std::string& base) {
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

}  // namespace

std::vector<WebExport::Summary> summariesOfRecording(const fs::path& recordingFile) {
    const std::string base = recordingFile.stem().string();
    const fs::path folder = recordingFile.parent_path();

    struct Entry {
        fs::path path;
        std::optional<fs::file_time_type> modified;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code timeError;
        auto modified = fs::last_write_time(it->path(), timeError);
        entries.push_back({it->path(), timeError ? std::nullopt : std::optional(modified)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (!a.modified) return false;
        if (!b.modified) return true;
        return *a.modified > *b.modified;
    });

    std::vector<WebExport::Summary> summaries;
    for (const auto& entry : entries) {
        if (entry.path.extension() != ".md") continue;
        const std::string stem = entry.path.stem().string();
        if (stem.rfind(base + " ", 0) != 0) continue;
        auto text = readTextCoordinated(entry.path);
        if (!text) continue;
        std::string markdown = *text;
        if (auto separator = text->find("\n---\n"); separator != std::string::npos) {
            markdown = trimmedWhitespace(text->substr(separator + 5));
        }
        summaries.push_back({summaryName(stem, base), std::move(markdown)});
    }
    return summaries;
}

std::string summaryTabTitle(const std::string& name, int count) {
    std::string title = localizedText("summary.tab", "Samenvatting");
    if (count >= 2) title += middleDot + name;
    return title;
}

}  // namespace tovik
