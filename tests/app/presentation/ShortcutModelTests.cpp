// The stored key combinations: what counts as stored, how they are shown and given to menus.
#include "app/preferences/Preferences.h"
#include "app/presentation/KeyTable.h"
#include "app/presentation/ShortcutModel.h"
#include "app/strings/StringTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <Qt>

namespace tovik {
namespace {

// A US layout for the few ordinary keys the cases use, by XKB keycode.
std::string usLayout(uint32_t keycode) {
    switch (keycode) {
        case 27: return "r";
        case 29: return "y";
        case 40: return "d";
        case 58: return "m";
        default: return "";
    }
}

TEST(ShortcutModel, DisplayTextsAndKeyEquivalents) {
    const int ctrlAltMeta = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    struct Case {
        Shortcut shortcut;
        std::string shown;
        KeyEquivalent menu;
    };
    const Case cases[] = {
        {defaultRecordShortcut, "Ctrl+Alt+Super+R", {"r", ctrlAltMeta}},
        {defaultDictateShortcut, "Ctrl+Alt+Super+D", {"d", ctrlAltMeta}},
        {defaultMarkShortcut, "Ctrl+Alt+Super+M", {"m", ctrlAltMeta}},
        // The order is fixed, whatever the bits' order.
        {{96, Shortcut::shift | Shortcut::option}, "Alt+Shift+F5", {"F5", Qt::AltModifier | Qt::ShiftModifier}},
        {{105, 0}, "F13", {"F13", 0}},
        // A named key's text is upper-cased too; a menu shows no key for it, only the modifiers.
        {{49, Shortcut::control | Shortcut::option}, "Ctrl+Alt+SPACE", {"", Qt::ControlModifier | Qt::AltModifier}},
        {{36, Shortcut::command}, "Super+\u21A9", {"", Qt::MetaModifier}},
        // A key the layout gives no character for.
        {{10, 0x1900}, "Ctrl+Alt+Super+?", {"?", ctrlAltMeta}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(displayText(c.shortcut, usLayout), c.shown);
        EXPECT_EQ(keyEquivalent(c.shortcut, usLayout), c.menu);
    }
}

// The modifiers read as the person's keyboard names them, as the texts around them do.
TEST(ShortcutModel, ModifiersAreNamedInTheInterfacesLanguage) {
    const Shortcut all{defaultRecordShortcut.keyCode, Shortcut::control | Shortcut::option | Shortcut::shift | Shortcut::command};
    const std::pair<const char*, const char*> cases[] = {
        {"nl", "Ctrl+Alt+Shift+Super+R"}, {"de", "Strg+Alt+Umschalt+Super+R"}, {"fr", "Ctrl+Alt+Maj+Super+R"}};
    for (const auto& [language, shown] : cases) {
        setLanguage(language);
        EXPECT_EQ(displayText(all, usLayout), shown) << language;
    }
    setLanguage("nl");
}

TEST(ShortcutModel, KeyNamesComeFromTheLayoutByPosition) {
    // The key right of T is "Y" on a US layout and "Z" on a German one: the stored number stays.
    const auto german = [](uint32_t keycode) { return keycode == 29 ? std::string("z") : std::string(); };
    EXPECT_EQ(keyName(16, usLayout), "y");
    EXPECT_EQ(keyName(16, german), "z");
    EXPECT_EQ(keyName(122, german), "F1");
}

TEST(ShortcutModel, KeyTableMapsBothWays) {
    for (const int64_t number : {0, 15, 16, 36, 46, 49, 53, 76, 105, 122, 126}) {
        const auto keycode = xkbKeycode(number);
        ASSERT_TRUE(keycode) << number;
        EXPECT_EQ(keyNumber(*keycode), number);
    }
    EXPECT_EQ(xkbKeycode(15), 27u);  // R
    EXPECT_EQ(xkbKeycode(53), 9u);   // Escape
    for (const int64_t unmapped : {-1LL, 52LL, 55LL, 127LL, 1LL << 40}) EXPECT_FALSE(xkbKeycode(unmapped)) << unmapped;
}

TEST(ShortcutModel, UnusableStoredValuesGiveTheDefault) {
    test::TempDir dir;
    Preferences preferences(dir / "shared.json");
    EXPECT_FALSE(Shortcut::load(preferences, PreferenceKey::dictateShortcut));
    EXPECT_EQ(storedShortcut(preferences, PreferenceKey::dictateShortcut), defaultDictateShortcut);

    const nlohmann::json broken[] = {
        {{"keyCode", 2}},
        {{"keyCode", "2"}, {"modifiers", 6400}},
        {{"keyCode", 2.5}, {"modifiers", 6400}},
        {{"keyCode", -1}, {"modifiers", 6400}},
        {{"keyCode", 1LL << 40}, {"modifiers", 6400}},
        {{"keyCode", 18446744073709551615ULL}, {"modifiers", 6400}},
        {{"keyCode", 52}, {"modifiers", 6400}},
        {{"keyCode", 2}, {"modifiers", -6400}},
        {{"keyCode", 2}, {"modifiers", 6400 | 0x10000}},
    };
    for (const auto& value : broken) {
        SCOPED_TRACE(value.dump());
        preferences.setDictionary(PreferenceKey::markShortcut, value);
        EXPECT_FALSE(Shortcut::load(preferences, PreferenceKey::markShortcut));
        EXPECT_EQ(storedShortcut(preferences, PreferenceKey::markShortcut), defaultMarkShortcut);
    }

    const Shortcut chosen{96, Shortcut::shift | Shortcut::option};
    chosen.save(preferences, PreferenceKey::markShortcut);
    EXPECT_EQ(Preferences(dir / "shared.json").dictionaryValue(PreferenceKey::markShortcut),
              (nlohmann::json{{"keyCode", 96}, {"modifiers", 0xA00}}));
    EXPECT_EQ(storedShortcut(preferences, PreferenceKey::markShortcut), chosen);
}

}  // namespace
}  // namespace tovik
