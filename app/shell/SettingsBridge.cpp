#include "app/shell/SettingsBridge.h"

#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/shell/CaptureChecks.h"
#include "app/shell/DeviceMenus.h"
#include "app/shell/DictationHost.h"
#include "app/shell/DisplayCheck.h"
#include "app/shell/HotKeyBindings.h"
#include "app/shell/LibraryStorage.h"
#include "app/shell/PortalShortcuts.h"
#include "app/shell/SummaryRequests.h"
#include "app/shell/Termination.h"
#include "app/shell/TovikApp.h"
#include "app/shell/TrayMenu.h"

#include <QPointer>

namespace tovik {

SettingsActions settingsActions(TovikApp& application) {
    QPointer<TovikApp> app(&application);
    SettingsActions actions;
    actions.apply = [app](const Shortcut& record, const Shortcut& dictate, const Shortcut& mark) {
        return app ? app->hotKeys().registerHotKeys(record, dictate, mark, true) : std::nullopt;
    };
    actions.releaseHotKeys = [app] {
        if (!app) return;
        for (HotKeyId id : {HotKeyId::record, HotKeyId::dictate, HotKeyId::mark}) {
            app->hotKeys().globalKeys().unregisterKey(id);
        }
    };
    actions.hotKeyAdvice = [app] { return app ? app->portal().message() : std::nullopt; };
    actions.checkLanguageModel = [app](std::function<void(bool)> answered) {
        app ? app->summaries().probeSummaries(std::move(answered)) : answered(false);
    };
    actions.restart = [app] {
        if (app) app->termination().restart();
    };
    actions.setSync = [app](bool wanted) {
        return app ? app->storage().setSync(wanted) : PreferenceKey::syncChosen(sharedDefaults());
    };
    actions.chooseMicrophone = [app](const std::string& uid) {
        if (!app) return;
        app->deviceMenus().setMicrophone(uid);
        app->tray().refreshDeviceNames();
        app->tray().refresh();
    };
    actions.chooseOutput = [app](const std::string& uid) -> std::optional<std::string> {
        if (!app) return std::nullopt;
        return app->deviceMenus().setOutputDevice(uid);
    };
    actions.systemAudioCheck = application.context().services().systemAudioCheck;
    actions.microphoneUsable = application.context().services().microphoneUsable;
    actions.microphoneAccess = [] { return Permissions::microphoneAccess(); };
    actions.openSoundSettings = [app] {
        if (app) app->captureChecks().openSoundSettingsOrExplain();
    };
    actions.chooseFolder = [app](bool useDefault) { return app && app->storage().chooseOutputFolder(useDefault); };
    actions.pasteAllowed = [] { return displayHasXTest(); };
    actions.pasteAccessRequested = [app] { return app && app->dictation().pasteAccessRequested(); };
    actions.requestPasteAccess = [app] {
        if (app && !app->dictation().pasteAccessRequested()) app->dictation().askForPasteAccess();
    };
    return actions;
}

}  // namespace tovik
