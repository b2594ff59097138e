/*
 * Checks how the interface language is chosen and how texts are then looked up in it, for the
 * application's tables and for Qt's own texts. setLanguage sets a language that later lookups
 * share, so the lookup tests call it first. A lookup tries the table of that language and falls
 * back on the Dutch default given in the call. Qt's texts are switched separately, through
 * installQtTranslations.
 */
#include "app/strings/QtTranslations.h"
#include "app/strings/StringTable.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace tovik {
namespace {

class StringTableTest : public ::testing::Test {
protected:
    // The language outlives a test, so each test of this fixture puts Dutch back. Without this a
    // later test in the same process would start in English or German.
    void TearDown() override { setLanguage("nl"); }
};

// A chosen language wins even when there is no table for it: "sv" gives Dutch although the system
// offers French. Just an empty choice walks the system's list in order, so "sv-SE" is passed over
// and "fr-CA" wins from the later "en-US".
TEST_F(StringTableTest, ChosenLanguageOrTheSystemsFirstKnownOneOrDutch) {
    struct Case {
        const char* chosen;
        std::vector<std::string> system;
        const char* expected;
    } cases[] = {
        {"de", {"en-US"}, "de"},
        {"pt-BR", {}, "pt"},
        {"uk", {"ru-RU"}, "uk"},
        {"EN_gb", {}, "en"},
        {"sv", {"fr-FR"}, "nl"},
        {"", {"sv-SE", "fr-CA", "en-US"}, "fr"},
        {"", {"ja-JP"}, "nl"},
        {"", {}, "nl"},
        {"", {"C"}, "nl"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveLanguage(c.chosen, c.system), c.expected) << c.chosen;
}

// Only the region is taken from the system's locale: a script ("Latn"), an encoding and an "@"
// modifier are dropped, and "br" becomes "BR". "C", "POSIX" and an empty locale have no region,
// which leaves the bare language.
TEST_F(StringTableTest, InterfaceLocaleAddsTheSystemsRegion) {
    struct Case {
        const char* code;
        const char* system;
        const char* expected;
    } cases[] = {
        {"nl", "nl_BE.UTF-8", "nl_BE"}, {"en", "nl_NL", "en_NL"},      {"de", "C", "de"},
        {"fr", "POSIX", "fr"},          {"sr", "sr_Latn_RS", "sr_RS"}, {"es", "es-419", "es_419"},
        {"pt", "pt_br@euro", "pt_BR"},  {"nl", "", "nl"},
    };
    for (const auto& c : cases) EXPECT_EQ(interfaceLocaleFor(c.code, c.system), c.expected) << c.system;
}

TEST_F(StringTableTest, LooksTextsUpInTheApplicationsLanguage) {
    setLanguage("nl");
    EXPECT_EQ(preferredLanguageCode(), "nl");
    EXPECT_EQ(localizedText("menu.quit", "Stop Tovik"), "Stop Tovik");
    EXPECT_EQ(localizedText("status.progress", "Transcriberen… %@%%", {42}), "Transcriberen… 42%");

    setLanguage("en");
    EXPECT_EQ(preferredLanguageCode(), "en");
    EXPECT_EQ(preferredLocale(), "en");
    EXPECT_EQ(localizedText("menu.quit", "Stop Tovik"), "Quit Tovik");
    EXPECT_EQ(localizedText("recording.defaultTitle", "Opname %1$@ %2$@", {"Mar 5", "14.30"}),
              "Recording Mar 5 14.30");
}

TEST_F(StringTableTest, UnknownKeyGivesTheDutchDefaultUnformattedWithoutArguments) {
    setLanguage("de");
    EXPECT_EQ(localizedText("no.such.key", "Niets %@"), "Niets %@");
    EXPECT_EQ(localizedText("no.such.key", "Niets %@", {"hier"}), "Niets hier");
    EXPECT_EQ(directLocalizedText("no.such.key", "Spraakmodellen downloaden… %@"), "Spraakmodellen downloaden… %@");
}

TEST_F(StringTableTest, DirectTableIsApartFromTheMainTable) {
    setLanguage("en");
    EXPECT_EQ(directLocalizedText("models.menu.downloading", "Spraakmodellen downloaden… %@", {"42%"}),
              "Downloading speech models… 42%");
    // A key of the direct edition's table is not found through the main lookup.
    EXPECT_EQ(localizedText("models.menu.downloading", "default"), "default");
    EXPECT_EQ(directLocalizedText("menu.quit", "default"), "default");
}

// Qt's own texts follow the interface language: its key names, its dialogs' buttons.
TEST(QtTranslations, QtsOwnTextsFollowTheInterfaceLanguage) {
    // QCoreApplication keeps a reference to argc and uses argv as long as it lives, so both are
    // static like the application itself. A static application is also built once, however often
    // this test runs in the process.
    static int argc = 1;
    static char name[] = "tovik_app_strings_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    ASSERT_TRUE(installQtTranslations("de"));
    EXPECT_EQ(QCoreApplication::translate("QShortcut", "Ctrl"), "Strg");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
    ASSERT_TRUE(installQtTranslations("pl"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Anuluj");
    // English must succeed and also end the Polish texts of the step before, or "Anuluj" would
    // still come back here.
    EXPECT_TRUE(installQtTranslations("en"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    for (const std::string& language : interfaceLanguages())
        EXPECT_TRUE(installQtTranslations(language)) << language << ": Qt has no translation here";
    installQtTranslations("en");
}

}  // namespace
}  // namespace tovik
