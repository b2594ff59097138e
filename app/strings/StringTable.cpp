/*
 * Looks up interface texts by key in the current language and fills their placeholders. The
 * current language and the cache of parsed tables share one mutex: a lookup copies the language
 * code under the lock, takes the lock again to fetch or read that language's tables, and formats
 * the text outside it. Tables come from JSON in the Qt resources and stay cached, so they can be
 * handed out by reference. Counted texts first choose a form by ICU's plural rules and otherwise
 * fall back to the plain lookup. A language set after a text was produced does not change that
 * text.
 */
#include "app/strings/StringTable.h"

#include <QFile>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tovik {

namespace {

using Texts = std::map<std::string, std::string>;

struct LanguageTables {
    Texts main;
    Texts direct;
    // The texts with a count, by key: their forms by plural category ("one", "few", "other"…).
    std::map<std::string, Texts, std::less<>> counted;
};

// Guards currentLanguage and loaded. It is not recursive, so nothing called while it is held,
// readTables included, may ask for the current language or for a table.
std::mutex stateMutex;
std::string currentLanguage = "nl";
// Entries are added and never erased or replaced, which keeps the references and pointers returned
// by the StringTables functions valid.
std::map<std::string, std::unique_ptr<LanguageTables>, std::less<>> loaded;

// A text is a string, or for a text with a count an object of its plural forms, one a category
// of the language's plural rules; its "other" form stands for it wherever no count is at hand.
Texts readSection(const nlohmann::json& document, const char* name, const std::string& file,
                  std::map<std::string, Texts, std::less<>>* counted = nullptr) {
    Texts texts;
    auto section = document.find(name);
    // A file without this section yields an empty table, so its keys show the caller's default
    // text.
    if (section == document.end()) return texts;
    for (auto& [key, text] : section->items()) {
        if (text.is_string()) {
            texts.emplace(key, text.get<std::string>());
        } else if (text.is_object() && counted && text.contains("other") &&
                   std::all_of(text.begin(), text.end(), [](const nlohmann::json& form) { return form.is_string(); })) {
            Texts forms;
            for (auto& [category, form] : text.items()) forms.emplace(category, form.get<std::string>());
            // This copy must be taken before the forms are moved into counted. It lets a plain
            // lookup of a counted key find a text.
            texts.emplace(key, forms["other"]);
            counted->emplace(key, std::move(forms));
        } else {
            // Anything else is reported and skipped, and the other keys still load. A plural
            // object in the direct section ends up here too, because that call passes no counted
            // map.
            std::fprintf(stderr, "Tovik: %s: %s.%s is not text\n", file.c_str(), name, key.c_str());
        }
    }
    return texts;
}

LanguageTables readTables(const std::string& code) {
    LanguageTables tables;
    // The code becomes part of the resource path, so only listed languages get through. An
    // unlisted one gives empty tables without a message.
    if (std::find(interfaceLanguages().begin(), interfaceLanguages().end(), code) == interfaceLanguages().end()) {
        return tables;
    }
    std::string file = ":/strings/" + code + ".json";
    QFile resource(QString::fromStdString(file));
    if (!resource.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Tovik: the text table %s is missing\n", file.c_str());
        return tables;
    }
    QByteArray bytes = resource.readAll();
    // With exceptions off, malformed JSON comes back as a discarded value, which the is_object
    // test below also turns away.
    auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!document.is_object()) {
        std::fprintf(stderr, "Tovik: the text table %s is not a JSON object\n", file.c_str());
        return tables;
    }
    tables.main = readSection(document, "main", file, &tables.counted);
    tables.direct = readSection(document, "direct", file);
    return tables;
}

// Tables are read once per language and kept for the rest of the run.
const LanguageTables& tablesOf(std::string_view code) {
    // The lock is held while the file is read, so two threads asking for the same new language
    // read it once. A failed read is cached as empty tables and not tried again.
    std::lock_guard lock(stateMutex);
    auto found = loaded.find(code);
    if (found == loaded.end()) {
        std::string name(code);
        found = loaded.emplace(name, std::make_unique<LanguageTables>(readTables(name))).first;
    }
    return *found->second;
}

std::string lookUp(StringTables::Table which, std::string_view key, std::string_view value,
                   const TextArguments& arguments) {
    const Texts& texts = StringTables::table(preferredLanguageCode(), which);
    auto found = texts.find(std::string(key));
    // The view points into the cached table or at the caller's default, and both outlive the
    // formatting, which returns its own string.
    std::string_view text = found == texts.end() ? value : std::string_view(found->second);
    return formatText(text, arguments);
}

// The plural category of `count` in a language by CLDR's rules, as ICU has them; "other" when ICU
// has no rules for it.
std::string pluralCategory(std::string_view languageCode, int64_t count) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(std::string(languageCode).c_str());
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
    if (U_FAILURE(status) || !rules) return "other";
    std::string category;
    // For Polish, 1 gives "one", 2 gives "few" and 5 gives "many".
    rules->select(static_cast<double>(count)).toUTF8String(category);
    return category;
}

// Cuts the code at its first separator and lowers its case: "pt-BR" and "PT_br.UTF-8" both give
// "pt". A code without a separator is kept whole.
std::string baseLanguage(std::string_view code) {
    std::string base(code.substr(0, code.find_first_of("-_@.")));
    std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return base;
}

// Compares exactly, so a regional or upper-case code must go through baseLanguage first.
bool isInterfaceLanguage(const std::string& code) {
    const auto& all = interfaceLanguages();
    return std::find(all.begin(), all.end(), code) != all.end();
}

}  // namespace

const std::vector<std::string>& interfaceLanguages() {
    static const std::vector<std::string> languages{"nl", "en", "de", "fr", "es", "it", "pt", "pl", "ru", "uk"};
    return languages;
}

std::string resolveLanguage(std::string_view chosen, const std::vector<std::string>& systemLanguages) {
    if (!chosen.empty()) {
        // An explicit choice outside the list gives Dutch at once, without trying the system's
        // languages.
        std::string code = baseLanguage(chosen);
        return isInterfaceLanguage(code) ? code : "nl";
    }
    // With "sv-SE" and "de-AT" as the system's languages, the first is passed over and the second
    // gives "de".
    for (const std::string& language : systemLanguages) {
        std::string code = baseLanguage(language);
        if (isInterfaceLanguage(code)) return code;
    }
    return "nl";
}

void setLanguage(std::string_view chosen) {
    std::vector<std::string> system;
    for (const QString& language : QLocale::system().uiLanguages()) system.push_back(language.toStdString());
    std::string code = resolveLanguage(chosen, system);
    // The lock covers just the assignment; the system's languages are queried and resolved before
    // it.
    std::lock_guard lock(stateMutex);
    currentLanguage = code;
}

std::string preferredLanguageCode() {
    std::lock_guard lock(stateMutex);
    return currentLanguage;
}

std::string preferredLocale() { return preferredLanguageCode(); }

std::string interfaceLocaleFor(std::string_view languageCode, std::string_view systemLocaleName) {
    // "nl_BE.UTF-8", "sr_Latn_RS", "pt-BR": the region is the first part after the language that is
    // two letters or three digits; "C" and "POSIX" have none.
    std::string_view name = systemLocaleName.substr(0, systemLocaleName.find_first_of(".@"));
    std::string locale(languageCode);
    size_t start = name.find_first_of("_-");
    while (start != std::string_view::npos) {
        size_t end = name.find_first_of("_-", start + 1);
        // In "sr_Latn_RS" the part "Latn" has four letters and is passed over, then "RS" is taken;
        // with the language code "nl" the result is "nl_RS".
        std::string_view part = name.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        bool letters = part.size() == 2 && std::isalpha((unsigned char)part[0]) && std::isalpha((unsigned char)part[1]);
        bool digits = part.size() == 3 && std::all_of(part.begin(), part.end(), [](char c) { return std::isdigit((unsigned char)c); });
        if (letters || digits) {
            locale += '_';
            for (char c : part) locale += char(std::toupper((unsigned char)c));
            break;
        }
        // After the last part end is npos, which ends the loop and leaves the bare language code.
        start = end;
    }
    return locale;
}

std::string interfaceLocale() {
    return interfaceLocaleFor(preferredLanguageCode(), QLocale::system().name().toStdString());
}

std::string localizedText(std::string_view key, std::string_view value, const TextArguments& arguments) {
    return lookUp(StringTables::Table::main, key, value, arguments);
}

std::string localizedCount(std::string_view key, std::string_view value, int64_t count,
                           const TextArguments& arguments) {
    const std::string language = preferredLanguageCode();
    // Arguments given by the caller replace the count: it then only chooses the form, and must be
    // among them if the text is to show it.
    const TextArguments filled = arguments.empty() ? TextArguments{TextArgument(static_cast<long long>(count))} : arguments;
    // The main table holds the "other" form under the same key, so the lookup after this covers a
    // category without a form as well as a plain text.
    if (const std::string* form = StringTables::pluralForm(language, key, pluralCategory(language, count)))
        return formatText(*form, filled);
    return lookUp(StringTables::Table::main, key, value, filled);
}

std::string directLocalizedText(std::string_view key, std::string_view value, const TextArguments& arguments) {
    return lookUp(StringTables::Table::direct, key, value, arguments);
}

const std::map<std::string, std::string>& StringTables::table(std::string_view languageCode, Table which) {
    const LanguageTables& tables = tablesOf(languageCode);
    return which == Table::main ? tables.main : tables.direct;
}

// Null for an unknown key as well as for a plain text. The cache owns the result.
const std::map<std::string, std::string>* StringTables::pluralForms(std::string_view languageCode,
                                                                   std::string_view key) {
    const LanguageTables& tables = tablesOf(languageCode);
    auto found = tables.counted.find(key);
    return found == tables.counted.end() ? nullptr : &found->second;
}

// Does not fall back to "other" itself: null leaves that to the caller, as localizedCount does.
const std::string* StringTables::pluralForm(std::string_view languageCode, std::string_view key,
                                            std::string_view category) {
    const auto* forms = pluralForms(languageCode, key);
    if (!forms) return nullptr;
    auto found = forms->find(std::string(category));
    return found == forms->end() ? nullptr : &found->second;
}

std::vector<std::string> StringTables::pluralCategories(std::string_view languageCode) {
    std::vector<std::string> categories;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(std::string(languageCode).c_str()), status));
    if (U_FAILURE(status) || !rules) return {"other"};
    std::unique_ptr<icu::StringEnumeration> keywords(rules->getKeywords(status));
    if (U_FAILURE(status) || !keywords) return {"other"};
    while (const icu::UnicodeString* keyword = keywords->snext(status)) {
        if (U_FAILURE(status)) break;
        std::string category;
        keyword->toUTF8String(category);
        // The keyword belongs to the enumeration, so its text is copied out before the next one is
        // fetched.
        categories.push_back(category);
    }
    return categories;
}

std::string StringTables::pluralCategoryOf(std::string_view languageCode, int64_t count) {
    return pluralCategory(languageCode, count);
}

}  // namespace tovik
