// What the text tables must hold: every translation has a Dutch original and keeps its
// placeholders, every language has every text, and every text the code looks up is in the tables.
#include "app/strings/StringTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace tovik {
namespace {

using StringTables::Table;

// Sorted, so a translation may put its arguments in another order: "%2$@ van %1$@" and "%1$@ %2$@"
// both give {"%1$@", "%2$@"}. Repeats stay in the list, so a placeholder used twice must be used
// twice in both texts.
std::vector<std::string> sortedPlaceholders(const std::string& text) {
    auto found = textPlaceholders(text);
    // "%@" and "%1$@" are the same argument when a text has only one.
    if (found.size() == 1 && found[0] == "%1$@") found[0] = "%@";
    std::sort(found.begin(), found.end());
    return found;
}

TEST(TableContents, EveryTranslationHasADutchOriginalWithTheSamePlaceholders) {
    for (Table which : {Table::main, Table::direct}) {
        const auto& dutch = StringTables::table("nl", which);
        // An empty Dutch table would leave the second loop below with nothing to check, so the
        // test stops here.
        ASSERT_FALSE(dutch.empty());
        for (const std::string& language : interfaceLanguages()) {
            const auto& texts = StringTables::table(language, which);
            for (const auto& [key, text] : texts) {
                auto original = dutch.find(key);
                if (original == dutch.end()) {
                    // Reported by hand and skipped, because the comparison below reads the Dutch
                    // entry and there is none.
                    ADD_FAILURE() << language << ": " << key << " has no Dutch text";
                    continue;
                }
                EXPECT_EQ(sortedPlaceholders(text), sortedPlaceholders(original->second))
                    << language << ": " << key << " = " << text;
                EXPECT_FALSE(text.empty()) << language << ": " << key;
            }
            // The other direction: the loop above finds keys too many, this one keys that are
            // missing. Together they require the same set of keys in each language.
            for (const auto& [key, text] : dutch) {
                EXPECT_TRUE(texts.count(key)) << language << " lacks " << key;
            }
        }
    }
}

// A text with a count has its forms for the plural categories the language's rules give a whole
// number, the same placeholders in each, and the same key is counted in every language.
TEST(TableContents, CountedTextsHaveTheFormsOfEachLanguagesPluralRules) {
    const auto& dutch = StringTables::table("nl", Table::main);
    size_t counted = 0;
    for (const auto& [key, other] : dutch) {
        // The Dutch table decides which keys are counted texts. For a key without plural forms
        // pluralForms gives null, and the key is left to the test above.
        if (!StringTables::pluralForms("nl", key)) continue;
        ++counted;
        for (const std::string& language : interfaceLanguages()) {
            const auto* forms = StringTables::pluralForms(language, key);
            if (!forms) {
                ADD_FAILURE() << language << ": " << key << " has no plural forms";
                continue;
            }
            const std::vector<std::string> categories = StringTables::pluralCategories(language);
            for (const auto& [category, text] : *forms) {
                // A form under a category that the language's rules never yield could not be
                // chosen, for example a misspelt category name.
                EXPECT_NE(std::find(categories.begin(), categories.end(), category), categories.end())
                    << language << ": " << key << " has a form \"" << category << "\" its rules lack";
                // The forms are compared with the Dutch text of the main table, not with each
                // other, so each form has to keep the count's placeholder even where the words for
                // "one" could do without it.
                EXPECT_EQ(sortedPlaceholders(text), sortedPlaceholders(other)) << language << ": " << key << "." << category;
                EXPECT_FALSE(text.empty()) << language << ": " << key << "." << category;
            }
            // The rules go by a number's last digits, as in Polish, where 2 and 22 share a form
            // but 12 does not. Running through 0 to 1000 meets such endings in many combinations
            // without listing them per language.
            for (int64_t count = 0; count <= 1000; ++count) {
                const std::string category = StringTables::pluralCategoryOf(language, count);
                EXPECT_TRUE(forms->count(category)) << language << ": " << key << " lacks \"" << category << "\" for " << count;
                // One missing form would fail for hundreds of counts, so the first count that
                // needs it ends the loop.
                if (!forms->count(category)) break;
            }
        }
    }
    // Without this the test would also pass if no key at all had plural forms.
    EXPECT_GE(counted, 2u);
}

TEST(TableContents, CountsReadByTheLanguagesPluralRules) {
    struct Case {
        const char* language;
        int64_t count;
        const char* text;
    };
    const Case cases[] = {
        {"en", 1, "1 marker"},      {"en", 0, "0 markers"},     {"en", 3, "3 markers"},
        {"nl", 1, "1 markering"},   {"nl", 3, "3 markeringen"}, {"de", 1, "1 Markierung"},
        {"pl", 1, "1 znacznik"},    {"pl", 2, "2 znaczniki"},   {"pl", 5, "5 znaczników"},
        {"pl", 12, "12 znaczników"}, {"pl", 22, "22 znaczniki"}, {"ru", 21, "21 метка"},
        {"ru", 3, "3 метки"},       {"ru", 11, "11 меток"},     {"uk", 5, "5 позначок"},
        {"fr", 0, "0 marqueur"},    {"fr", 2, "2 marqueurs"},
    };
    // The default is Dutch in each case, so a lookup that missed the table would show
    // "markeringen" and fail in the other languages.
    for (const Case& c : cases) {
        setLanguage(c.language);
        EXPECT_EQ(localizedCount("window.markers", "%@ markeringen", c.count), c.text) << c.language << " " << c.count;
    }
    setLanguage("pl");
    // The count chooses the form, while the list supplies the arguments. The Polish text uses the
    // second argument first: "W /m są 2 nagrania". The calls without a list get the count itself
    // as their argument.
    EXPECT_TRUE(localizedCount("icloud.move.text", "", 2, {"2", "/m"}).starts_with("W /m są 2 nagrania. "));
    // Without the language's form the text's own stands; without any text the default.
    EXPECT_EQ(localizedCount("no.such.key", "%@ dingen", 1), "1 dingen");
    // These tests have no fixture to restore the language, so Dutch is put back by hand for the
    // tests that follow.
    setLanguage("nl");
}

// A literal lookup in the source: the call, its key and, when it is a plain literal, its default.
struct Lookup {
    Table table;
    std::string key;
    // Empty when the call has no second argument or one that is not a literal. The key is then
    // still checked, but there is no default to compare.
    std::optional<std::string> value;
    // Path relative to the scanned base folder, used in the failure messages.
    std::string where;
};

// Reads the C++ string literal at the position, which moves along. On success it ends at the first
// character after the literal that is not a space, so the caller can look there for a comma. Gives
// nothing when no quote follows or the closing quote is missing; the position may have moved by
// then.
std::optional<std::string> readLiteral(const std::string& text, size_t& at) {
    while (at < text.size() && std::isspace((unsigned char)text[at])) ++at;
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    std::string literal;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) {
            char escaped = text[++at];
            // \n and \t become the characters they stand for; after any other backslash the next
            // character is taken as it is, so \" gives a quote and does not end the literal.
            literal += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
        } else {
            literal += text[at];
        }
    }
    if (at >= text.size()) return std::nullopt;
    ++at;
    while (at < text.size() && std::isspace((unsigned char)text[at])) ++at;
    // Adjacent literals are one text.
    if (at < text.size() && text[at] == '"') {
        auto more = readLiteral(text, at);
        // If a following piece has no end the whole text is dropped, so no half default is
        // compared with the table.
        if (!more) return std::nullopt;
        literal += *more;
    }
    return literal;
}

// Searches the plain source text for the calls and does not parse it. Folders that do not exist
// are skipped, so the caller can name more folders than a tree has. Within one source the results
// are grouped per call in the order of the list below, not by position in the text.
std::vector<Lookup> lookupsUnder(const std::filesystem::path& base, std::initializer_list<const char*> folders) {
    std::vector<Lookup> lookups;
    // The opening bracket belongs to the search text, so reading starts right at the first
    // argument. The search is case-sensitive: "directLocalizedText(" holds a capital L and does
    // not match "localizedText(".
    const std::pair<const char*, Table> calls[] = {{"localizedText(", Table::main},
                                                   {"localizedCount(", Table::main},
                                                   {"DirectConfig::localized(", Table::direct}};
    for (const char* folder : folders) {
        auto root = base / folder;
        if (!std::filesystem::exists(root)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            std::string text = test::readFile(entry.path());
            for (const auto& [call, table] : calls) {
                // Goes on one character past the match, not past the whole call, so a lookup
                // nested in another's arguments is found too.
                for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
                    size_t cursor = at + std::string_view(call).size();
                    auto key = readLiteral(text, cursor);
                    // No literal follows in a declaration, a definition or a call with a key from
                    // a variable; there is no key to check then.
                    if (!key) continue;
                    Lookup lookup{table, *key, std::nullopt, entry.path().lexically_relative(base).string()};
                    if (cursor < text.size() && text[cursor] == ',') {
                        ++cursor;
                        lookup.value = readLiteral(text, cursor);
                    }
                    lookups.push_back(std::move(lookup));
                }
            }
        }
    }
    return lookups;
}

TEST(TableContents, SourceScanFindsLiteralLookupsWithTheirDefaults) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "app/x");
    // Covers a call on one line, one spread over lines with its default in two pieces, one whose
    // default is a variable, and one whose key is a variable. The last gives no lookup, hence
    // three results from four calls.
    test::writeFile(dir / "app/x/A.cpp",
                    "auto a = localizedText(\"menu.quit\", \"Stop Tovik\");\n"
                    "auto b = localizedText(\n    \"status.progress\",\n    \"Transcriberen… \" \"%@%%\", {p});\n"
                    "auto c = DirectConfig::localized(\"models.menu.failed\", text);\n"
                    "auto d = localizedText(key, \"not literal\");\n");
    auto found = lookupsUnder(dir.path(), {"app"});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].key, "menu.quit");
    EXPECT_EQ(found[0].value, "Stop Tovik");
    EXPECT_EQ(found[1].key, "status.progress");
    EXPECT_EQ(found[1].value, "Transcriberen… %@%%");
    EXPECT_EQ(found[2].table, Table::direct);
    EXPECT_EQ(found[2].key, "models.menu.failed");
    EXPECT_FALSE(found[2].value);
}

TEST(TableContents, EveryKeyTheCodeLooksUpIsInAllTenTablesWithItsDutchText) {
    // The tests folder is not in the list, so made-up keys such as "no.such.key" are not demanded
    // of the tables.
    for (const Lookup& lookup : lookupsUnder(test::sourceDir(), {"app", "speech", "playback", "tools"})) {
        for (const std::string& language : interfaceLanguages()) {
            const auto& texts = StringTables::table(language, lookup.table);
            auto found = texts.find(lookup.key);
            if (found == texts.end()) {
                ADD_FAILURE() << lookup.where << ": \"" << lookup.key << "\" is not in the " << language
                              << (lookup.table == Table::direct ? " Direct" : "") << " table";
            } else if (language == "nl" && lookup.value) {
                // Only the Dutch table is compared with the default in the code. The two hold the
                // same text twice, and this is where a change to one of them alone comes out.
                EXPECT_EQ(found->second, *lookup.value) << lookup.where << ": \"" << lookup.key << "\"";
            }
        }
    }
}

}  // namespace
}  // namespace tovik
