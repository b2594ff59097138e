// The settings window for the app rig (test build only), with the application's real parts: hot
// keys grabbed on the X display and stored as the shell stores them, the self-test on the sound
// server, the sound server's devices, the autostart entry.
//   tovik-settings-harness [--tab N] [--dark] [--advice] [--state FILE]
// With --advice the shortcut tab shows the advice of a desktop whose portal binds no keys.
// With --state it writes, whenever it changes, what the test reads back: the tab shown, the
// shortcut tab's state, which hot keys are grabbed, the focused widget and where the fields are.
// The program ends when the window closes.
#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/recording/SystemAudioSelfTest.h"
#include "app/shell/DeviceMenus.h"
#include "app/shell/DisplayCheck.h"
#include "app/shell/GlobalHotKeys.h"
#include "app/strings/StringTable.h"
#include "app/ui/AccessSettings.h"
#include "app/ui/SettingsWindow.h"
#include "app/ui/ShortcutSettings.h"
#include "tests/app/ui/UiTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <cstring>

using namespace tovik;

namespace {

struct HotKey {
    HotKeyId id;
    const char* preference;
    const char* takenKey;
    const char* takenText;
};

const HotKey hotKeys[] = {
    {HotKeyId::record, PreferenceKey::recordShortcut, "hotkey.record.taken",
     "%1$@ is al in gebruik door een andere app (fout %2$@). Start en stop opnames via het menu, of kies een andere "
     "sneltoets."},
    {HotKeyId::dictate, PreferenceKey::dictateShortcut, "hotkey.dictate.taken",
     "%1$@ is al in gebruik door een andere app (fout %2$@). Dicteren kan via het menu, of kies een andere sneltoets."},
    {HotKeyId::mark, PreferenceKey::markShortcut, "hotkey.mark.taken",
     "%1$@ is al in gebruik door een andere app (fout %2$@). Markeren kan via het menu, of kies een andere sneltoets."},
};

// The shell's registration: all three let go, each grabbed again, each one that was grabbed stored.
std::optional<std::string> registerHotKeys(GlobalHotKeys& keys, const std::array<Shortcut, 3>& shortcuts) {
    for (const HotKey& key : hotKeys) keys.unregisterKey(key.id);
    std::string failures;
    for (size_t index = 0; index < 3; ++index) {
        const int status = keys.registerKey(hotKeys[index].id, shortcuts[index], {[] {}, {}});
        if (status == 0) {
            shortcuts[index].save(sharedDefaults(), hotKeys[index].preference);
        } else {
            if (!failures.empty()) failures += "\n\n";
            failures += localizedText(hotKeys[index].takenKey, hotKeys[index].takenText,
                                      {displayText(shortcuts[index]), std::to_string(status)});
        }
    }
    return failures.empty() ? std::nullopt : std::optional(failures);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setQuitOnLastWindowClosed(false);
    std::optional<int> tab;
    bool dark = false;
    bool advice = false;
    QString stateFile;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--tab") && i + 1 < argc) tab = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--dark")) dark = true;
        if (!std::strcmp(argv[i], "--advice")) advice = true;
        if (!std::strcmp(argv[i], "--state") && i + 1 < argc) stateFile = argv[++i];
    }
    if (dark) test::useDarkPalette();

    GlobalHotKeys keys;
    const auto stored = [] {
        return std::array{storedShortcut(sharedDefaults(), PreferenceKey::recordShortcut),
                          storedShortcut(sharedDefaults(), PreferenceKey::dictateShortcut),
                          storedShortcut(sharedDefaults(), PreferenceKey::markShortcut)};
    };
    registerHotKeys(keys, stored());
    DeviceMenus devices(sharedDefaults(), [](DeviceMenus::Refused) {}, [] {});

    SettingsActions actions;
    actions.apply = [&keys](const Shortcut& record, const Shortcut& dictate, const Shortcut& mark) {
        return registerHotKeys(keys, {record, dictate, mark});
    };
    actions.releaseHotKeys = [&keys] {
        for (const HotKey& key : hotKeys) keys.unregisterKey(key.id);
    };
    actions.chooseMicrophone = [&devices](const std::string& uid) { devices.setMicrophone(uid); };
    actions.chooseOutput = [&devices](const std::string& uid) { return devices.setOutputDevice(uid); };
    actions.systemAudioCheck = std::make_shared<SystemAudioSelfTestAs<SystemAudioCheck>>();
    actions.microphoneUsable = [] { return !inputDevices().empty(); };
    actions.pasteAllowed = [] { return displayHasXTest(); };
    if (advice) {
        actions.hotKeyAdvice = [] {
            return std::optional(localizedText(
                "hotkey.portal.missing",
                "Deze desktop geeft Tovik geen sneltoetsen voor alle vensters. Maak in de sneltoetsinstellingen van je "
                "desktop zelf een sneltoets met een van deze opdrachten:\n\ntovik --action record (opname starten of "
                "stoppen)\ntovik --action dictate (dicteren)\ntovik --action mark (dit moment markeren)"));
        };
    }

    SettingsWindow* window = openSettings(actions, tab);
    QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);

    QByteArray written;
    QTimer state;
    QObject::connect(&state, &QTimer::timeout, [&] {
        if (stateFile.isEmpty() || !settingsWindow()) return;
        auto* shortcuts = static_cast<ShortcutSettings*>(window->tab(SettingsTab::shortcuts));
        nlohmann::json fields, tabs, grabbed;
        for (const char* name : {"record", "dictate", "mark", "reset"}) {
            fields[name] = test::centre(shortcuts->findChild<QPushButton*>(name));
        }
        for (int index = 0; index < settingsTabCount; ++index) {
            tabs.push_back(test::centre(window->tabButton(SettingsTab(index))));
        }
        for (const HotKey& key : hotKeys) grabbed.push_back(keys.isRegistered(key.id));
        auto* sound = window->tab(SettingsTab::sound);
        for (const char* name : {"microphone", "output"}) fields[name] = test::centre(sound->findChild<QWidget*>(name));
        fields["language"] = test::centre(window->tab(SettingsTab::general)->findChild<QWidget*>("language"));
        const QWidget* focus = QApplication::focusWidget();
        auto* access = static_cast<AccessSettings*>(window->tab(SettingsTab::access));
        const nlohmann::json snapshot = {
            {"tab", window->currentTab()},
            // Placed and focused by the window manager: where the fields are is final.
            {"active", window->isActiveWindow()},
            {"title", window->windowTitle().toStdString()},
            // A list opened from a field, which takes the keys.
            {"popupOpen", QApplication::activePopupWidget() != nullptr},
            {"editing", shortcuts->editing() ? int(*shortcuts->editing()) : -1},
            {"error", shortcuts->error() ? shortcuts->error()->toStdString() : ""},
            {"fieldTexts",
             {shortcuts->field(ShortcutSettings::Field::record)->text().toStdString(),
              shortcuts->field(ShortcutSettings::Field::dictate)->text().toStdString(),
              shortcuts->field(ShortcutSettings::Field::mark)->text().toStdString()}},
            {"grabbed", grabbed},
            {"focus", focus ? (focus->objectName().isEmpty() ? focus->accessibleName() : focus->objectName()).toStdString()
                            : ""},
            {"fields", fields},
            {"tabs", tabs},
            {"systemChecking", access->systemAudioControl()->checking()},
            {"systemButton", access->systemAudioControl()->shownButton()
                                 ? nlohmann::json(test::centre(access->systemAudioControl()->shownButton()))
                                 : nlohmann::json()},
        };
        const QByteArray bytes = QByteArray::fromStdString(snapshot.dump());
        if (bytes == written) return;
        QFile file(stateFile + ".new");
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) {
            file.close();
            QFile::remove(stateFile);
            file.rename(stateFile);
            written = bytes;
        }
    });
    state.start(100);
    return QApplication::exec();
}
