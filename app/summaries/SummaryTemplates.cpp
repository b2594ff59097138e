#include "app/summaries/SummaryTemplates.h"

#include "app/files/FileCoordination.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"
#include "app/summaries/SummaryText.h"
#include "speech/runtime/platform/FileOps.h"

#include <nlohmann/json.hpp>
#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>

namespace tovik::Summaries {

extern const std::string_view exampleTemplatesJSON;

namespace fs = std::filesystem;

namespace {

// A template is a page of headings and instructions; a file far larger is not one.
constexpr std::size_t templateFileLimit = std::size_t{16} << 20;

const char* const newTemplateDutch =
    "## Kern\nDe belangrijkste uitkomst van het gesprek in twee of drie zinnen.\n\n"
    "## Actiepunten\nPer actiepunt een opsommingsteken: wie, wat en wanneer, als dat gezegd is.\n";
const char* const newTemplateEnglish =
    "## Key points\nThe main outcome of the conversation in two or three sentences.\n\n"
    "## Action items\nOne bullet per action item: who, what and when, if that was said.\n";

bool isTemplateFile(const fs::path& path) {
    const std::string extension = lowercased(path.extension().string());
    return extension == ".md" || extension == ".txt";
}

// The folder's entries (no subfolders descended); empty when it cannot be listed.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) found.push_back(it->path());
    return found;
}

// A named pipe among the templates (a sync folder holds whatever its peers put there) is refused,
// not waited on.
std::string readBytes(const fs::path& path) {
    try {
        return readRegularFile(path, templateFileLimit);
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), "Cannot read " + path.string());
    }
}

// Writes a file only when none exists; a failure is ignored.
void writeIfAbsent(const fs::path& path, const std::string& text) {
    std::error_code error;
    if (fs::exists(path, error) || error) return;
    std::ofstream out(path, std::ios::binary | std::ios::out);
    if (!out) return;
    out << text;
    out.close();
    if (!out) fs::remove(path, error);
}

const std::vector<LanguageData::Example>& examplesFor(const std::string& language) {
    static const std::vector<LanguageData::Example> none;
    const auto& data = exampleData();
    auto it = data.find(language);
    if (it == data.end()) it = data.find("en");
    return it == data.end() ? none : it->second.templates;
}

void setMarkers(Preferences& settings) {
    for (const auto& name : newestExampleNames()) settings.setBool(PreferenceKey::templateAdded(name), true);
}

}  // namespace

const std::map<std::string, LanguageData>& exampleData() {
    static const std::map<std::string, LanguageData> data = [] {
        std::map<std::string, LanguageData> decoded;
        try {
            const nlohmann::json json = nlohmann::json::parse(exampleTemplatesJSON);
            for (const auto& [code, value] : json.items()) {
                LanguageData language;
                language.fileWord = value.at("fileWord").get<std::string>();
                for (const auto& example : value.at("templates")) {
                    language.templates.push_back({example.at("name").get<std::string>(), example.at("text").get<std::string>()});
                }
                decoded[code] = std::move(language);
            }
        } catch (const nlohmann::json::exception&) {
            decoded.clear();
        }
        return decoded;
    }();
    return data;
}

const std::set<std::string>& newestExampleNames() {
    static const std::set<std::string> names = [] {
        std::set<std::string> newest;
        for (const auto& [code, language] : exampleData()) {
            if (!language.templates.empty()) newest.insert(language.templates.back().name);
        }
        return newest;
    }();
    return names;
}

fs::path templatesFolder(const std::optional<fs::path>& syncDocuments) {
    return (syncDocuments ? *syncDocuments : defaultOutputFolder()) / "Templates";
}

fs::path templatesFolder(const SyncFolder& sync) {
    return templatesFolder(sync.isOn() ? sync.root() : std::nullopt);
}

std::vector<Template> templates(const fs::path& folder) {
    std::vector<Template> found;
    for (const auto& path : entries(folder)) {
        std::error_code error;
        if (!isTemplateFile(path) || fs::is_directory(path, error)) continue;
        const auto text = readTextCoordinated(path);
        if (!text || trimWhitespace(*text).empty()) continue;
        found.push_back({path.stem().string(), *text});
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(preferredLocale().c_str()), status));
    if (U_SUCCESS(status)) {
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        std::stable_sort(found.begin(), found.end(), [&](const Template& a, const Template& b) {
            UErrorCode compared = U_ZERO_ERROR;
            return collator->compareUTF8(a.name, b.name, compared) == UCOL_LESS;
        });
    } else {
        std::stable_sort(found.begin(), found.end(), [](const Template& a, const Template& b) { return a.name < b.name; });
    }
    return found;
}

fs::path createTemplate(const fs::path& folder, const std::string& language) {
    fs::create_directories(folder);
    const bool dutch = language == "nl";
    const std::string base = dutch ? "Nieuw template" : "New template";
    fs::path file = folder / (base + ".md");
    for (int number = 2; fs::exists(file); ++number) file = folder / (base + " " + std::to_string(number) + ".md");
    coordinateWriting(file, [&](const fs::path& target) { writeFileAtomically(target, dutch ? newTemplateDutch : newTemplateEnglish); });
    return file;
}

void installExampleTemplates(const fs::path& folder, const std::string& language, Preferences& settings) {
    const auto& examples = examplesFor(language);
    if (examples.empty()) return;
    std::error_code error;
    std::vector<fs::path> needed;
    if (!fs::exists(folder, error)) {
        fs::create_directories(folder, error);
        for (const auto& example : examples) {
            const fs::path file = folder / (example.name + ".md");
            writeIfAbsent(file, example.text);
            needed.push_back(file);
        }
    } else {
        for (const auto& name : newestExampleNames()) {
            if (settings.boolValue(PreferenceKey::templateAdded(name)).value_or(false)) return;
        }
        if (!hasNewestExample(folder)) {
            for (const auto& example : examples) {
                if (!newestExampleNames().contains(example.name)) continue;
                const fs::path file = folder / (example.name + ".md");
                writeIfAbsent(file, example.text);
                needed.push_back(file);
            }
        }
    }
    // A write that failed this time (a folder not yet writable, a sync folder not mounted) must
    // not keep the examples away for good: the markers wait until every file exists.
    for (const auto& file : needed) {
        if (!fs::exists(file, error)) return;
    }
    setMarkers(settings);
}

void copyTemplates(const fs::path& from, const fs::path& to, bool overwrite) {
    std::vector<fs::path> sources;
    for (const auto& path : entries(from)) {
        if (path.filename().string().starts_with(".")) continue;
        sources.push_back(path);
    }
    fs::create_directories(to);
    for (const auto& source : sources) {
        if (!isTemplateFile(source)) continue;
        const fs::path target = to / source.filename();
        if (!fs::exists(target)) {
            copyItemCoordinated(source, to);
        } else if (overwrite) {
            std::string bytes;
            coordinateWriting(source, [&](const fs::path& path) { bytes = readBytes(path); });
            coordinateWriting(target, [&](const fs::path& path) { writeFileAtomically(path, bytes); });
        }
    }
}

std::string fileWord(const std::optional<std::string>& language) {
    const auto& data = exampleData();
    auto it = language ? data.find(*language) : data.end();
    if (it == data.end()) it = data.find("en");
    return it == data.end() ? "summary" : it->second.fileWord;
}

std::string fileWord() { return fileWord(preferredLanguageCode()); }

std::vector<Template> exampleTemplates(const std::string& language) {
    std::vector<Template> found;
    const auto it = exampleData().find(language);
    if (it == exampleData().end()) return found;
    for (const auto& example : it->second.templates) found.push_back({example.name, example.text});
    return found;
}

bool hasNewestExample(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& path : entries(folder)) names.insert(lowercased(path.filename().string()));
    for (const auto& newest : newestExampleNames()) {
        const std::string lower = lowercased(newest);
        for (const char* extension : {".md", ".txt"}) {
            if (names.contains(lower + extension)) return true;
        }
    }
    return false;
}

}  // namespace tovik::Summaries
