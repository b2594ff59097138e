/*
 * Finds the summaries that belong to a recording and names their tabs. The recording's folder is
 * listed with modification times, sorted newest first, and then reduced to the files summaryNameOf
 * recognises for the recording's base name. A folder that cannot be listed gives no summaries, and
 * a file that cannot be read is passed over.
 */
#include "app/export/Summaries.h"

#include "app/export/ExportText.h"
#include "app/files/FileCoordination.h"
#include "app/files/SummaryFiles.h"
#include "app/strings/StringTable.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace tovik {

std::vector<WebExport::Summary> summariesOfRecording(const fs::path& recordingFile) {
    const std::string base = recordingFile.stem().string();
    const fs::path folder = recordingFile.parent_path();

    struct Entry {
        fs::path path;
        std::optional<fs::file_time_type> modified;
    };
    // Times are read once before sorting, so a file changed meanwhile cannot upset the comparison.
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
    // Entries without a time go last, and equal ones keep the order of the listing.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (!a.modified) return false;
        if (!b.modified) return true;
        return *a.modified > *b.modified;
    });

    std::vector<WebExport::Summary> summaries;
    for (const auto& entry : entries) {
        const std::optional<std::string> name = summaryNameOf(entry.path, base);
        if (!name) continue;
        // A summary goes into pages and shared documents: a link in its place is left out.
        auto text = readOwnTextCoordinated(entry.path);
        if (!text) continue;
        std::string markdown = *text;
        // Text up to the first separator line is dropped: in "Model: x\n---\n\nText" it is found
        // at 8, and the summary starts 5 bytes on, at 13.
        if (auto separator = text->find("\n---\n"); separator != std::string::npos) {
            markdown = trimmedWhitespace(text->substr(separator + 5));
        }
        summaries.push_back({*name, std::move(markdown)});
    }
    return summaries;
}

std::string summaryTabTitle(const std::string& name, int count) {
    std::string title = localizedText("summary.tab", "Samenvatting");
    // A single summary needs no name to tell it apart.
    if (count >= 2) title += middleDot + name;
    return title;
}

}  // namespace tovik
