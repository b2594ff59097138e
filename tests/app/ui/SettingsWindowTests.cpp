// The settings window and its tabs, offscreen: one window at a time, the tabs' switches writing
// typed preferences, the autostart entry, the language choice, the shortcut recorder's decisions
// and its recovery from a refused combination, and the access tab's three states.
#include "app/preferences/LoginItem.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/presentation/Activity.h"
#include "app/ui/AccessSettings.h"
#include "app/ui/AccessibleRoles.h"
#include "app/ui/GeneralSettings.h"
#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsWindow.h"
#include "app/ui/ShortcutSettings.h"
#include "app/ui/TranscriptionSettings.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <QAccessible>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <future>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using Field = ShortcutSettings::Field;
using State = SystemAudioCheck::State;

// Two stores of their own, as the shared suite and the standard store.
struct Stores {
    test::TempDir dir;
    Preferences shared{dir / "shared.json"};
    Preferences standard{dir / "standard.json"};
};

template <typename T>
T* child(const QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
}

TEST(SettingsWindow, OneWindowRaisedAgainAndBuiltAfreshAfterClosing) {
    test::offscreenApplication();
    int storageBuilt = 0;
    const SettingsTabFactory storage = [&](QWidget* parent) {
        ++storageBuilt;
        auto* tab = new QLabel("storage", parent);
        tab->setObjectName("storageTab");
        return tab;
    };
    QPointer<SettingsWindow> window = openSettings({}, std::nullopt, storage);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Algemeen");
    EXPECT_EQ(window->currentTab(), 0);
    EXPECT_EQ(storageBuilt, 1);
    EXPECT_EQ(window->tab(SettingsTab::storage)->objectName(), "storageTab");
    // Closable, not resizable, no minimise button.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    const int generalHeight = window->height();

    // Opened again: the same window; without a tab it keeps the one the user chose; an index out
    // of range is ignored.
    window->tabButton(SettingsTab::shortcuts)->click();
    EXPECT_EQ(window->windowTitle(), "Sneltoetsen");
    EXPECT_EQ(openSettings({}, std::nullopt, storage), window.data());
    EXPECT_EQ(window->currentTab(), 1);
    EXPECT_EQ(openSettings({}, 6, storage), window.data());
    EXPECT_EQ(window->currentTab(), 1);
    EXPECT_EQ(openSettings({}, 5, storage), window.data());
    EXPECT_EQ(window->windowTitle(), "Toegang");
    EXPECT_NE(window->height(), generalHeight);  // the window takes the size of the tab it shows
    EXPECT_EQ(storageBuilt, 1);

    // Escape closes it; the next opening builds a new one on the first tab.
    QTest::keyClick(window.data(), Qt::Key_Escape);
    test::deleteClosed();
    EXPECT_FALSE(window);
    EXPECT_EQ(settingsWindow(), nullptr);
    QPointer<SettingsWindow> second = openSettings({}, 9, storage);
    EXPECT_EQ(second->currentTab(), 0);
    EXPECT_EQ(storageBuilt, 2);
    second->close();
    test::deleteClosed();
    EXPECT_FALSE(second);
}

// What a screen reader is told of a row's control, a tab and a text kept in place but not seen:
// a button and a shown value keep their own words with the row's label as description, a toggle
// is named by the label; a tab is a page tab, selected while checked; a one-of choice is a radio
// button; a hidden text has no name and is invisible.
TEST(SettingsBlocks, ControlsTabsAndHiddenTextsReadAsTheyAre) {
    test::offscreenApplication();
    auto* button = new QPushButton("Ctrl+Alt+Super+R");
    auto* value = new QLabel("Automatisch");
    auto* toggle = new RowToggle;
    auto* choice = new QComboBox;
    choice->addItems({"Zoals het systeem", "Nederlands"});
    SettingsRow shortcut("Opnemen", std::nullopt, button);
    SettingsRow shown("Taal", std::nullopt, value);
    SettingsRow toggled("Open Tovik bij inloggen", std::nullopt, toggle);
    SettingsRow chosen("Taal", std::nullopt, choice);
    auto read = [](QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); };
    EXPECT_EQ(read(button)->text(QAccessible::Name), "Ctrl+Alt+Super+R");
    EXPECT_EQ(read(button)->text(QAccessible::Description), "Opnemen");
    EXPECT_EQ(read(value)->text(QAccessible::Name), "Automatisch");
    EXPECT_EQ(read(value)->text(QAccessible::Description), "Taal");
    EXPECT_EQ(read(toggle)->text(QAccessible::Name), "Open Tovik bij inloggen");
    const auto labels = read(choice)->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].first->text(QAccessible::Name), "Taal");

    QToolButton tab;
    tab.setText("Sneltoetsen");
    tab.setCheckable(true);
    read(&tab);  // made before its role, as a screen reader's first look would
    setAccessibleButtonRole(&tab, QAccessible::PageTab);
    EXPECT_EQ(read(&tab)->role(), QAccessible::PageTab);
    EXPECT_EQ(read(&tab)->text(QAccessible::Name), "Sneltoetsen");
    EXPECT_FALSE(read(&tab)->state().selected);
    read(&tab)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(tab.isChecked());
    EXPECT_TRUE(read(&tab)->state().selected);
    QPushButton pdf("PDF");
    pdf.setCheckable(true);
    setAccessibleButtonRole(&pdf, QAccessible::RadioButton);
    pdf.setChecked(true);
    EXPECT_EQ(read(&pdf)->role(), QAccessible::RadioButton);
    EXPECT_TRUE(read(&pdf)->state().checked);

    QLabel count("0 markeringen");
    count.show();
    setHiddenFromAccessibility(&count, true);
    EXPECT_TRUE(read(&count)->state().invisible);
    EXPECT_EQ(read(&count)->text(QAccessible::Name), "");
    count.setText("1 markering");
    setHiddenFromAccessibility(&count, false);
    EXPECT_FALSE(read(&count)->state().invisible);
    EXPECT_EQ(read(&count)->text(QAccessible::Name), "1 markering");
}

TEST(SettingsBlocks, CardFooterAndDividerFollowTheirRow) {
    test::offscreenApplication();
    SettingsCard card(QString("Titel"));
    card.addRow(new SettingsRow("Een", std::nullopt, new RowToggle));
    auto* hidden = new SettingsRow("Twee", QString("noot"), new RowToggle);
    hidden->hide();
    card.addRow(hidden);
    card.show();
    QCoreApplication::processEvents();
    // The divider above a hidden row is hidden with it.
    const auto visibleDividers = [&] {
        int count = 0;
        for (QWidget* widget : card.findChildren<QWidget*>()) {
            if (widget->height() == 1 && widget->isVisible()) ++count;
        }
        return count;
    };
    EXPECT_EQ(visibleDividers(), 0);
    hidden->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleDividers(), 1);

    EXPECT_FALSE(card.footerLabel()->isVisible());
    card.setFooter(QString("mislukt"), true);
    EXPECT_TRUE(card.footerLabel()->isVisible());
    EXPECT_TRUE(card.footerIsRed());
    card.setFooter(std::nullopt, true);  // red without a footer looks like any other card
    EXPECT_FALSE(card.footerLabel()->isVisible());
    EXPECT_FALSE(card.footerIsRed());
}

TEST(GeneralSettings, TogglesAndLanguageWriteTypedValues) {
    test::offscreenApplication();
    Stores stores;
    int restarts = 0;
    GeneralSettings tab([&] { ++restarts; }, stores.shared, stores.standard, "/usr/bin/tovik");
    auto* atLaunch = child<RowToggle>(&tab, "windowAtLaunch");
    EXPECT_TRUE(atLaunch->isChecked());  // missing: on
    atLaunch->click();
    EXPECT_EQ(stores.shared.boolValue("showWindowAtLaunch"), false);
    EXPECT_FALSE(stores.shared.contains("showInDock"));  // no row acts on it

    auto* language = child<QComboBox>(&tab, "language");
    EXPECT_EQ(language->currentText(), "Zoals het systeem");
    QStringList names;
    for (int index = 0; index < language->count(); ++index) names << language->itemText(index);
    EXPECT_EQ(names.mid(2, 3), QStringList({"Nederlands", "English", "Deutsch"}));
    EXPECT_EQ(language->count(), 12);  // the system entry, a separator, ten languages
    auto* restart = child<QPushButton>(&tab, "restartNow");
    EXPECT_FALSE(restart->isVisibleTo(&tab));

    language->setCurrentIndex(language->findData("pt"));
    EXPECT_EQ(stores.shared.stringValue("appLanguage"), "pt");
    EXPECT_EQ(stores.standard.stringArrayValue("AppleLanguages"), std::vector<std::string>{"pt"});
    EXPECT_TRUE(restart->isVisibleTo(&tab));
    restart->click();
    EXPECT_EQ(restarts, 1);

    // Back to the system's language: both keys go, the restart offer stays.
    language->setCurrentIndex(0);
    EXPECT_FALSE(stores.shared.contains("appLanguage"));
    EXPECT_FALSE(stores.standard.contains("AppleLanguages"));
    EXPECT_TRUE(restart->isVisibleTo(&tab));
}

TEST(GeneralSettings, LanguageOverrideReadsTheFirstPreferredLanguage) {
    Stores stores;
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"pt-BR", "en"}, "pt"}, {{"nb"}, std::nullopt}, {{"uk"}, "uk"}, {{}, std::nullopt}, {{"nlx"}, std::nullopt},
    };
    for (const auto& [languages, expected] : cases) {
        stores.standard.setStringArray("AppleLanguages", languages);
        EXPECT_EQ(languageOverride(stores.standard), expected) << (languages.empty() ? "" : languages[0]);
    }
    stores.standard.setString("AppleLanguages", "pt");
    EXPECT_EQ(languageOverride(stores.standard), std::nullopt);
}

TEST(GeneralSettings, LoginToggleAddsAValidAutostartEntryAndRemovesIt) {
    test::offscreenApplication();
    Stores stores;
    fs::remove(loginItemFile());
    GeneralSettings tab([] {}, stores.shared, stores.standard, "/opt/Tovik $1/tovik");
    auto* login = child<RowToggle>(&tab, "loginItem");
    EXPECT_FALSE(login->isChecked());
    login->click();
    ASSERT_TRUE(fs::exists(loginItemFile()));
    EXPECT_TRUE(login->isChecked());
    const auto check = test::runCommand("desktop-file-validate " + test::shellQuote(loginItemFile().string()) + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(test::readFile(loginItemFile()).find("TOVIK_LOGIN_ITEM=1"), std::string::npos);
    login->click();
    EXPECT_FALSE(fs::exists(loginItemFile()));
    EXPECT_FALSE(login->isChecked());

    // The autostart folder cannot be made: the card says so in red and the switch stays off.
    const auto autostart = loginItemFile().parent_path();
    fs::remove_all(autostart);
    test::writeFile(autostart, "not a folder");
    login->click();
    EXPECT_FALSE(login->isChecked());
    auto* footer = tab.findChildren<SettingsCard*>().front();
    EXPECT_TRUE(footer->footerIsRed());
    EXPECT_TRUE(footer->footerLabel()->text().startsWith("Openen bij inloggen lukte niet"));
    fs::remove(autostart);
    login->click();  // a later success clears it
    EXPECT_FALSE(footer->footerIsRed());
    EXPECT_TRUE(footer->footerLabel()->isHidden());
    login->click();
}

TEST(TranscriptionSettings, SwitchesStartOnAndWriteTypedValues) {
    test::offscreenApplication();
    Stores stores;
    stores.shared.setString("detectSpeakers", "ja");  // not a Boolean: on
    TranscriptionSettings tab(stores.shared, SettingsActions{}.checkLanguageModel);
    auto* automatic = child<RowToggle>(&tab, "autoTranscribe");
    auto* speakers = child<RowToggle>(&tab, "detectSpeakers");
    EXPECT_TRUE(automatic->isChecked());
    EXPECT_TRUE(speakers->isChecked());
    EXPECT_FALSE(stores.shared.contains("autoTranscribe"));  // showing writes nothing
    automatic->click();
    speakers->click();
    EXPECT_EQ(stores.shared.boolValue("autoTranscribe"), false);
    EXPECT_EQ(stores.shared.boolValue("detectSpeakers"), false);
    bool noteNamesChannels = false;
    for (QLabel* label : tab.findChildren<QLabel*>()) {
        noteNamesChannels |= label->text() == "Uit: alleen Ik en Andere kant, zonder sprekernummers.";
    }
    EXPECT_TRUE(noteNamesChannels);
}

TEST(TranscriptionSettings, TheLanguageModelsAddressAndModelAreStoredAndCheckedOnEachChange) {
    test::offscreenApplication();
    Stores stores;
    stores.shared.setString("llm.model", "qwen");
    std::vector<std::function<void(bool)>> checks;
    TranscriptionSettings tab(stores.shared, [&](std::function<void(bool)> answered) { checks.push_back(answered); });
    const auto footer = [&] { return tab.modelStatus()->text().toStdString(); };
    const auto enter = [](QLineEdit* field, const QString& text) {
        field->setText(text);
        Q_EMIT field->editingFinished();
    };
    EXPECT_EQ(tab.endpointField()->placeholderText(), "http://127.0.0.1:8080");
    EXPECT_EQ(tab.modelField()->text(), "qwen");
    // Shown, the tab asks at once.
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(footer(), "Bezig met controleren…");
    checks[0](false);
    EXPECT_EQ(footer(), "Geen taalmodel op dit adres. Start je de server later, dan vindt Tovik hem vanzelf.");

    enter(tab.endpointField(), " http://localhost:11434 ");
    EXPECT_EQ(stores.shared.stringValue("llm.endpoint"), "http://localhost:11434");
    ASSERT_EQ(checks.size(), 2u);
    enter(tab.modelField(), "llama3");
    EXPECT_EQ(stores.shared.stringValue("llm.model"), "llama3");
    ASSERT_EQ(checks.size(), 3u);
    // Only the answer to the latest change counts.
    checks[1](true);
    EXPECT_EQ(footer(), "Bezig met controleren…");
    checks[2](true);
    EXPECT_EQ(footer(), "Het taalmodel antwoordt: samenvatten kan.");
    enter(tab.modelField(), "llama3");
    EXPECT_EQ(checks.size(), 3u) << "no change, no question";

    // Another computer is refused before any question goes out; an empty field is the default.
    enter(tab.endpointField(), "http://example.com:8080");
    EXPECT_EQ(checks.size(), 3u);
    EXPECT_NE(footer().find("alleen naar een taalmodel op deze computer"), std::string::npos) << footer();
    EXPECT_TRUE(tab.modelCard()->footerIsRed());
    enter(tab.endpointField(), "");
    EXPECT_FALSE(stores.shared.contains("llm.endpoint"));
    EXPECT_EQ(checks.size(), 4u);
}

TEST(TranscriptionSettings, TheLanguageModelsLineFollowsWhatTheProgramFindsOnceItsOwnCheckAnswered) {
    test::offscreenApplication();
    Stores stores;
    std::function<void(bool)> answer;
    TranscriptionSettings tab(stores.shared, [&](std::function<void(bool)> answered) { answer = answered; });
    const auto footer = [&] { return tab.modelStatus()->text().toStdString(); };
    const std::string silent = "Geen taalmodel op dit adres. Start je de server later, dan vindt Tovik hem vanzelf.";
    const std::string answers = "Het taalmodel antwoordt: samenvatten kan.";
    auto& activity = Activity::shared();
    activity.setSummariesAvailable(false);
    // While the tab's own question is out, the program's findings (about the address as it was) wait.
    activity.setSummariesAvailable(true);
    EXPECT_EQ(footer(), "Bezig met controleren…");
    activity.setSummariesAvailable(false);
    answer(false);
    EXPECT_EQ(footer(), silent);
    // The server starts; the program's next question finds it, and later loses it again.
    activity.setSummariesAvailable(true);
    EXPECT_EQ(footer(), answers);
    EXPECT_FALSE(tab.modelCard()->footerIsRed());
    activity.setSummariesAvailable(false);
    EXPECT_EQ(footer(), silent);
    // An address on another computer keeps its refusal whatever the program finds.
    tab.endpointField()->setText("http://example.com:8080");
    Q_EMIT tab.endpointField()->editingFinished();
    activity.setSummariesAvailable(true);
    EXPECT_NE(footer().find("alleen naar een taalmodel op deze computer"), std::string::npos) << footer();
    activity.setSummariesAvailable(false);
}

TEST(ShortcutSettings, TheDesktopsAdviceStaysUnderTheCombinations) {
    test::offscreenApplication();
    Stores stores;
    ShortcutSettings tab(SettingsActions{}.apply, [] {}, stores.shared);
    EXPECT_FALSE(tab.adviceLabel()->isVisibleTo(&tab));
    tab.setAdvice("tovik --action record");
    EXPECT_TRUE(tab.adviceLabel()->isVisibleTo(&tab));
    EXPECT_EQ(tab.adviceLabel()->text(), "tovik --action record");
    EXPECT_TRUE(tab.adviceLabel()->textInteractionFlags() & Qt::TextSelectableByMouse) << "the commands can be copied";
}

// The shell's registration as the recorder sees it: every call is kept; a combination in `held`
// is refused the way the shell words it.
struct Registration {
    std::vector<std::array<Shortcut, 3>> calls;
    std::vector<Shortcut> held;
    int released = 0;

    decltype(SettingsActions::apply) apply() {
        return [this](const Shortcut& record, const Shortcut& dictate, const Shortcut& mark) {
            calls.push_back({record, dictate, mark});
            for (const Shortcut& shortcut : {record, dictate, mark}) {
                if (std::find(held.begin(), held.end(), shortcut) != held.end()) {
                    return std::optional<std::string>("taken");
                }
            }
            return std::optional<std::string>();
        };
    }
};

// A key press as X delivers it: the XKB keycode and the held modifiers.
void press(QWidget* target, int key, uint32_t xkbKeycode, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent override(QEvent::ShortcutOverride, key, modifiers, xkbKeycode, 0, 0);
    QApplication::sendEvent(target, &override);
    QKeyEvent event(QEvent::KeyPress, key, modifiers, xkbKeycode, 0, 0);
    QApplication::sendEvent(target, &event);
}

constexpr uint32_t xkbA = 38, xkbK = 45, xkbR = 27, xkbF5 = 71, xkbEscape = 9, xkbControl = 37;
constexpr auto ctrlAltSuper = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

TEST(ShortcutSettings, KeyPressesBecomeCombinationsOrAreRefused) {
    test::offscreenApplication();
    struct Case {
        const char* name;
        int key;
        uint32_t keycode;
        Qt::KeyboardModifiers modifiers;
        std::optional<Shortcut> recorded;  // none: refused, the row keeps recording
    };
    const Case cases[] = {
        {"Ctrl+Alt+Super+K", Qt::Key_K, xkbK, ctrlAltSuper, Shortcut{40, 6400}},
        {"Super+Shift+K", Qt::Key_K, xkbK, Qt::MetaModifier | Qt::ShiftModifier, Shortcut{40, 768}},
        {"F5", Qt::Key_F5, xkbF5, Qt::NoModifier, Shortcut{96, 0}},
        {"Shift+F5", Qt::Key_F5, xkbF5, Qt::ShiftModifier, Shortcut{96, 512}},
        {"Super+Escape", Qt::Key_Escape, xkbEscape, Qt::MetaModifier, Shortcut{53, 256}},
        {"A", Qt::Key_A, xkbA, Qt::NoModifier, std::nullopt},
        {"Shift+A", Qt::Key_A, xkbA, Qt::ShiftModifier, std::nullopt},
    };
    Stores stores;
    for (const Case& c : cases) {
        Registration registration;
        ShortcutSettings tab(registration.apply(), [&] { ++registration.released; }, stores.shared);
        tab.show();
        tab.toggleShortcutRecording(Field::dictate);
        EXPECT_EQ(registration.released, 1) << c.name;
        // A modifier pressed first is waited past.
        press(tab.field(Field::dictate), Qt::Key_Control, xkbControl, Qt::ControlModifier);
        EXPECT_EQ(tab.editing(), Field::dictate) << c.name;
        press(tab.field(Field::dictate), c.key, c.keycode, c.modifiers);
        if (c.recorded) {
            EXPECT_EQ(tab.editing(), std::nullopt) << c.name;
            EXPECT_EQ(tab.shortcut(Field::dictate), *c.recorded) << c.name;
            ASSERT_FALSE(registration.calls.empty()) << c.name;
            EXPECT_EQ(registration.calls.back()[1], *c.recorded) << c.name;
            EXPECT_EQ(tab.error(), std::nullopt) << c.name;
        } else {
            EXPECT_EQ(tab.editing(), Field::dictate) << c.name;
            EXPECT_EQ(tab.error(), "Gebruik Ctrl, Alt of Super in de combinatie.") << c.name;
            EXPECT_TRUE(registration.calls.empty()) << c.name;
            EXPECT_EQ(tab.shortcut(Field::dictate), defaultDictateShortcut) << c.name;
        }
    }
}

TEST(ShortcutSettings, EscapeCancelsDuplicatesAreRefusedAndTheOwnCombinationIsAccepted) {
    test::offscreenApplication();
    Stores stores;
    Registration registration;
    ShortcutSettings tab(registration.apply(), [&] { ++registration.released; }, stores.shared);
    tab.show();

    for (const auto modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        tab.toggleShortcutRecording(Field::mark);
        press(tab.field(Field::mark), Qt::Key_Escape, xkbEscape, modifiers);
        EXPECT_EQ(tab.editing(), std::nullopt);
        EXPECT_EQ(tab.shortcut(Field::mark), defaultMarkShortcut);
        // The hot keys let go for the recording are taken again as they were.
        ASSERT_FALSE(registration.calls.empty());
        EXPECT_EQ(registration.calls.back(),
                  (std::array{defaultRecordShortcut, defaultDictateShortcut, defaultMarkShortcut}));
    }

    // The record combination is refused for dictate, its own for record is taken again.
    tab.toggleShortcutRecording(Field::dictate);
    press(tab.field(Field::dictate), Qt::Key_R, xkbR, ctrlAltSuper);
    EXPECT_EQ(tab.editing(), Field::dictate);
    EXPECT_EQ(tab.error(), "Deze combinatie is al in gebruik voor een andere sneltoets.");
    // Another field clicked while one records: the first keeps its combination.
    tab.field(Field::record)->click();
    EXPECT_EQ(tab.editing(), Field::record);
    EXPECT_EQ(tab.error(), std::nullopt);
    EXPECT_EQ(tab.shortcut(Field::dictate), defaultDictateShortcut);
    press(tab.field(Field::record), Qt::Key_R, xkbR, ctrlAltSuper);
    EXPECT_EQ(tab.editing(), std::nullopt);
    EXPECT_EQ(tab.shortcut(Field::record), defaultRecordShortcut);

    // Leaving the tab while a field records ends the recording and takes the hot keys again.
    tab.toggleShortcutRecording(Field::record);
    const size_t calls = registration.calls.size();
    tab.hide();
    EXPECT_EQ(tab.editing(), std::nullopt);
    EXPECT_EQ(registration.calls.size(), calls + 1);

    // Reset: the three defaults, also after a change.
    tab.show();
    tab.toggleShortcutRecording(Field::record);
    press(tab.field(Field::record), Qt::Key_K, xkbK, ctrlAltSuper);
    EXPECT_EQ(tab.shortcut(Field::record), (Shortcut{40, 6400}));
    child<QPushButton>(&tab, "reset")->click();
    EXPECT_EQ(tab.shortcut(Field::record), defaultRecordShortcut);
    EXPECT_EQ(registration.calls.back(), (std::array{defaultRecordShortcut, defaultDictateShortcut, defaultMarkShortcut}));
}

TEST(ShortcutSettings, ARefusedCombinationShowsTheMessageAndRestoresThePreviousSet) {
    test::offscreenApplication();
    Stores stores;
    const Shortcut stored{3, 0x1900};  // Ctrl+Alt+Super+F, stored for dictate
    stored.save(stores.shared, PreferenceKey::dictateShortcut);
    Registration registration;
    registration.held.push_back({40, 6400});
    ShortcutSettings tab(registration.apply(), [&] { ++registration.released; }, stores.shared);
    tab.show();
    EXPECT_EQ(tab.shortcut(Field::dictate), stored);

    tab.toggleShortcutRecording(Field::dictate);
    press(tab.field(Field::dictate), Qt::Key_K, xkbK, ctrlAltSuper);
    EXPECT_EQ(tab.editing(), std::nullopt);
    EXPECT_EQ(tab.error(), "taken");
    EXPECT_TRUE(tab.findChild<SettingsCard*>()->footerIsRed());
    EXPECT_EQ(tab.shortcut(Field::dictate), stored);
    // Tried once with the new combination, then once more with the previous set.
    ASSERT_EQ(registration.calls.size(), 2u);
    EXPECT_EQ(registration.calls[0][1], (Shortcut{40, 6400}));
    EXPECT_EQ(registration.calls[1], (std::array{defaultRecordShortcut, stored, defaultMarkShortcut}));
    EXPECT_EQ(tab.field(Field::dictate)->text().toStdString(), displayText(stored));

    // The message stays until a recording begins again.
    tab.toggleShortcutRecording(Field::dictate);
    EXPECT_EQ(tab.error(), std::nullopt);
}

// A self-test the tab asks and the test answers.
class ScriptedCheck final : public SystemAudioCheck {
public:
    void checkOnce(Answer answer) override {
        ++once;
        pending = std::move(answer);
    }
    void check(std::chrono::seconds duration, Answer answer) override {
        retrying = duration;
        pending = std::move(answer);
    }
    bool otherAppPlaysAudio() override { return false; }
    int once = 0;
    std::chrono::seconds retrying{};
    Answer pending;
};

struct AccessFixture {
    AccessFixture() {
        actions.systemAudioCheck = check;
        actions.microphoneUsable = [] { return true; };
        actions.openSoundSettings = [this] { ++soundSettingsOpened; };
        actions.pasteAllowed = [] { return false; };
        actions.pasteAccessRequested = [this] { return pasteRequested; };
        actions.requestPasteAccess = [this] { pasteRequested = true; };
        actions.restart = [this] { ++restarts; };
    }
    // The tab over a stored verdict, shown.
    AccessSettings& open(const std::string& key, bool value) {
        stores.standard.setBool(key, value);
        tab = std::make_unique<AccessSettings>(actions, stores.shared, stores.standard);
        tab->show();
        return *tab;
    }
    Stores stores;
    std::shared_ptr<ScriptedCheck> check = std::make_shared<ScriptedCheck>();
    SettingsActions actions;
    int soundSettingsOpened = 0;
    int restarts = 0;
    bool pasteRequested = false;
    std::unique_ptr<AccessSettings> tab;
};

// Counts the paints of the widget it watches.
struct PaintCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

QString shownButton(const AccessSettings& tab) {
    const QPushButton* button = tab.systemAudioControl()->shownButton();
    return button ? button->objectName() : QString();
}

QString footerOf(const AccessSettings& tab) {
    return tab.permissionsCard()->footerLabel()->isHidden() ? QString() : tab.permissionsCard()->footerLabel()->text();
}

TEST(AccessSettings, SystemAudioAllowedDeniedAndUnknown) {
    test::offscreenApplication();
    {
        AccessFixture fixture;
        AccessSettings& tab = fixture.open("systemAudioChecked", true);
        EXPECT_EQ(tab.system(), State::allowed);
        EXPECT_EQ(tab.systemAudioControl()->shownButton(), nullptr);
        EXPECT_TRUE(footerOf(tab).isEmpty());
    }
    {
        // Refused: "Open instellingen…" opens the sound settings, then a restart is offered and
        // every 3 s a test looks whether the sound now arrives.
        AccessFixture fixture;
        AccessSettings& tab = fixture.open("systemAudioChecked", false);
        auto* control = tab.systemAudioControl();
        EXPECT_TRUE(footerOf(tab).startsWith("Tovik krijgt het geluid van je computer niet binnen"));
        ASSERT_EQ(shownButton(tab), "systemOpen");
        control->shownButton()->click();
        EXPECT_EQ(fixture.soundSettingsOpened, 1);
        ASSERT_TRUE(control->shownButton());
        EXPECT_EQ(control->shownButton()->objectName(), "systemRestart");
        EXPECT_EQ(control->shownButton()->toolTip(), "Net aangezet? Werkt het nog niet, dan herstart Tovik.");
        ASSERT_TRUE(test::processEventsUntil([&] { return fixture.check->once == 1; }));
        // The test hears the tone: its stored verdict shows within a second.
        fixture.stores.standard.setBool("systemAudioChecked", true);
        fixture.check->pending(true);
        ASSERT_TRUE(test::processEventsUntil([&] { return control->state() == State::allowed; }));
        EXPECT_EQ(control->shownButton(), nullptr);
    }
    {
        // Silent last recording, no verdict: the hint, and "Sta toe…" runs the 30-s request, whose
        // answer the 1-s refresh does not overtake.
        AccessFixture fixture;
        AccessSettings& tab = fixture.open("systemAudioHeard", false);
        auto* control = tab.systemAudioControl();
        EXPECT_TRUE(footerOf(tab).startsWith("Bij de laatste opname kwam er geen geluid"));
        ASSERT_EQ(shownButton(tab), "systemAllow");
        control->shownButton()->click();
        EXPECT_TRUE(control->checking());
        EXPECT_EQ(fixture.check->retrying, std::chrono::seconds(30));
        fixture.stores.standard.setBool("systemAudioChecked", false);
        int refreshes = 0;
        QObject::connect(&tab, &AccessSettings::refreshed, [&] { ++refreshes; });
        ASSERT_TRUE(test::processEventsUntil([&] { return refreshes >= 2; }));  // refreshes pass meanwhile
        EXPECT_TRUE(control->checking());
        EXPECT_EQ(control->state(), State::unknown);
        fixture.check->pending(false);
        EXPECT_FALSE(control->checking());
        EXPECT_EQ(control->state(), State::denied);
        EXPECT_EQ(control->shownButton()->objectName(), "systemOpen");
    }
}

TEST(AccessSettings, PasteRequestTurnsIntoARestartAndTheLaunchCheckIsStoredOnChange) {
    test::offscreenApplication();
    AccessFixture fixture;
    AccessSettings tab(fixture.actions, fixture.stores.shared, fixture.stores.standard);
    tab.show();
    EXPECT_FALSE(fixture.stores.shared.contains("permissionsCheckAtLaunch"));  // opening writes nothing
    auto* on = child<QPushButton>(&tab, "pasteOn");
    auto* restart = child<QPushButton>(&tab, "pasteRestart");
    EXPECT_FALSE(on->isHidden());
    EXPECT_TRUE(restart->isHidden());
    on->click();
    EXPECT_TRUE(fixture.pasteRequested);
    EXPECT_TRUE(on->isHidden());
    EXPECT_TRUE(restart->isVisibleTo(&tab));
    restart->click();
    EXPECT_EQ(fixture.restarts, 1);

    child<RowToggle>(&tab, "checkAtLaunch")->click();
    EXPECT_EQ(fixture.stores.shared.boolValue("permissionsCheckAtLaunch"), false);

    // The microphone: the probe's answer arrives from off the main thread.
    EXPECT_TRUE(test::processEventsUntil([&] { return tab.microphone() == State::allowed; }));
    fixture.actions.microphoneUsable = [] { return false; };
    AccessSettings without(fixture.actions, fixture.stores.shared, fixture.stores.standard);
    without.show();
    EXPECT_TRUE(test::processEventsUntil([&] { return without.microphone() == State::denied; }));
    child<QPushButton>(&without, "microphoneOpen")->click();
    EXPECT_EQ(fixture.soundSettingsOpened, 1);
}

// The tab asks the sound server off the main thread: it paints while the server keeps it waiting,
// and once the answer comes says that the server is not reachable. Then the same with a real
// client and no server at the address.
TEST(AccessSettings, OpensWhileTheSoundServerIsAwayAndSaysSo) {
    test::offscreenApplication();
    AccessFixture fixture;
    std::promise<void> answer;
    auto released = answer.get_future().share();
    fixture.actions.microphoneAccess = [released] {
        released.wait();
        return Permissions::Microphone::serverUnreachable;
    };
    AccessSettings tab(fixture.actions, fixture.stores.shared, fixture.stores.standard);
    PaintCounter paints;
    tab.installEventFilter(&paints);
    tab.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return paints.count > 0; })) << "painted while the probe waits";
    EXPECT_EQ(tab.microphone(), State::unknown);
    EXPECT_TRUE(child<QPushButton>(&tab, "microphoneOpen")->isHidden()) << "nothing is known yet";
    answer.set_value();
    ASSERT_TRUE(test::processEventsUntil([&] { return tab.microphone() == State::denied; }));
    EXPECT_TRUE(tab.soundServerUnreachable());
    EXPECT_TRUE(tab.microphoneRow()->noteLabel()->text().startsWith("De geluidsserver (PulseAudio of PipeWire) antwoordt niet"));
    EXPECT_TRUE(child<QPushButton>(&tab, "microphoneOpen")->isVisibleTo(&tab));

    test::TempDir nowhere;
    test::ScopedEnvironment server("PULSE_SERVER", "unix:" + (nowhere / "native").string());
    fixture.actions.microphoneAccess = [] { return Permissions::microphoneAccess(); };
    AccessSettings real(fixture.actions, fixture.stores.shared, fixture.stores.standard);
    real.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return real.microphone() == State::denied; }));
    EXPECT_TRUE(real.soundServerUnreachable());
}

}  // namespace
}  // namespace tovik
