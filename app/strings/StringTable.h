// The interface texts: every visible text is looked up by its dotted key in the table of the
// application's language, with the Dutch text as the default, then its placeholders are filled.
// The direct-download edition's own texts live in a second table, "Direct".
#pragma once

#include "app/strings/TextFormat.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// The interface languages, in the order the settings list them.
const std::vector<std::string>& interfaceLanguages();

// The language the texts follow from the user's choice: the chosen code when it names one of the
// interface languages (a regional form such as "pt-BR" counts as "pt"); with no choice, the first
// of the system's preferred languages that is one; "nl" when nothing fits.
std::string resolveLanguage(std::string_view chosen, const std::vector<std::string>& systemLanguages);

// Sets the application's language at launch, before any text is looked up, from the stored choice
// ("" follows the system's languages). It holds until the next start of the application.
void setLanguage(std::string_view chosen);

// The application's language code ("nl" until `setLanguage` chose another).
std::string preferredLanguageCode();
// The locale of dates, lengths and day titles: the language's own locale.
std::string preferredLocale();
// The locale of recording titles: the language code, "_" and the region of the system's locale
// when it has one.
std::string interfaceLocale();
std::string interfaceLocaleFor(std::string_view languageCode, std::string_view systemLocaleName);

// The text of `key` in the application's language, `value` (the Dutch text) when the table has
// none, formatted with `arguments` when there are any.
std::string localizedText(std::string_view key, std::string_view value, const TextArguments& arguments = {});

// The text of `key` for a count: the table's plural form of the language's category for `count`
// (CLDR's rules: Polish "1 znacznik", "2 znaczniki", "5 znaczników"), its "other" form when the
// table has no such form, `value` when it has no text. Without `arguments` the count fills the
// text's placeholder.
std::string localizedCount(std::string_view key, std::string_view value, int64_t count,
                           const TextArguments& arguments = {});

// The same lookup in the direct-download edition's own table ("Direct"); the edition's code
// calls it through DirectConfig::localized.
std::string directLocalizedText(std::string_view key, std::string_view value, const TextArguments& arguments = {});

namespace StringTables {

enum class Table { main, direct };

// The stored table of a language (empty for a language without one), as the application carries it.
const std::map<std::string, std::string>& table(std::string_view languageCode, Table which);

// A counted text's forms by plural category in a language's main table; none for a plain text.
const std::map<std::string, std::string>* pluralForms(std::string_view languageCode, std::string_view key);
const std::string* pluralForm(std::string_view languageCode, std::string_view key, std::string_view category);
// The plural categories of a language, and the one of a count.
std::vector<std::string> pluralCategories(std::string_view languageCode);
std::string pluralCategoryOf(std::string_view languageCode, int64_t count);

}  // namespace StringTables

}  // namespace tovik
