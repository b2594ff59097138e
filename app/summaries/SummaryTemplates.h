// Summary templates: plain Markdown files in one Templates folder (headings, each followed by
// one instruction line), the built-in example templates in ten languages, creating a new
// template, copying templates between the local and the sync folder, and the word that names
// summary files in each language.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovik {

class Preferences;
class SyncFolder;

namespace Summaries {

struct Template {
    std::string name;  // the file name without its extension
    std::string text;  // the whole file text, as read

    bool operator==(const Template&) const = default;
};

struct LanguageData {
    struct Example {
        std::string name;
        std::string text;
    };
    std::string fileWord;
    std::vector<Example> templates;
};

// The built-in examples by language code, decoded once (empty when the data does not decode).
const std::map<std::string, LanguageData>& exampleData();
// The name of every language's last (newest) example.
const std::set<std::string>& newestExampleNames();

// The Templates folder: "Templates" in the sync folder while sync is on and the folder is
// known (`syncDocuments`), else "Templates" in the default recordings folder, whatever folder
// the user chose for recordings. The folder is not created.
std::filesystem::path templatesFolder(const std::optional<std::filesystem::path>& syncDocuments = std::nullopt);
// The Templates folder as the application's sync folder decides it.
std::filesystem::path templatesFolder(const SyncFolder& sync);

// The templates of a folder (".md" and ".txt" files with text), sorted as a file browser sorts
// names. Never fails: unreadable folders and files give fewer or no templates.
std::vector<Template> templates(const std::filesystem::path& folder);

// A new template file ("Nieuw template.md" in Dutch, "New template.md" otherwise, numbered from
// 2 when taken) with the starting text of the language. Throws the file system's error.
std::filesystem::path createTemplate(const std::filesystem::path& folder, const std::string& language);

// Installs the examples of a language once (see the markers in `settings`). Never fails; the
// markers are set only when every file the step needed exists afterwards.
void installExampleTemplates(const std::filesystem::path& folder, const std::string& language, Preferences& settings);

// Copies the ".md" and ".txt" files of `from` into `to`; an existing target is replaced only
// with `overwrite`. Throws the first error; files copied before it stay.
void copyTemplates(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite);

// The word that names summary files: that of the language, of English for a code that is not in
// the data, "summary" without data.
std::string fileWord(const std::optional<std::string>& language);
// The file word of the application's language.
std::string fileWord();

// The examples of a language as templates, in their order (empty for a language without any).
std::vector<Template> exampleTemplates(const std::string& language);

// Whether the folder already holds a newest example, as ".md" or ".txt" in any letter case.
bool hasNewestExample(const std::filesystem::path& folder);

}  // namespace Summaries
}  // namespace tovik
