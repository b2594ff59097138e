// The settings window's bridge: the delegate's actions as the window's tabs call them. Each holds
// the delegate weakly and gives its neutral answer once the delegate is gone.
#include "app/shell/TovikApp.h"

#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/shell/DeviceMenus.h"
#include "app/shell/DisplayCheck.h"

#include <QPointer>

namespace tovik {

// Packs the application's actions into one value of callbacks that the settings window can keep
// and call later. The callbacks that need the application test a QPointer first, since it turns
// null when the object is destroyed. The sound check and the microphone test are taken straight
// from the services, and pasteAllowed asks the display alone. After releaseHotKeys the three
// combinations stay silent until they are registered again, as apply does.
SettingsActions TovikApp::settingsActions() {
    QPointer<TovikApp> app(this);
    SettingsActions actions;
    actions.apply = [app](const Shortcut& record, const Shortcut& dictate, const Shortcut& mark) {
        // True makes the mark combination be tried outside a recording too, so its refusal is in
        // the returned text.
        return app ? app->registerHotKeys(record, dictate, mark, true) : std::nullopt;
    };
    actions.releaseHotKeys = [app] {
        if (!app) return;
        for (HotKeyId id : {HotKeyId::record, HotKeyId::dictate, HotKeyId::mark}) app->hotKeys().unregisterKey(id);
    };
    actions.restart = [app] {
        if (app) app->restart();
    };
    actions.setSync = [app](bool wanted) {
        // Without the application the stored choice is returned, so a switch shows what is saved
        // and not what was asked for.
        return app ? app->setSync(wanted) : PreferenceKey::syncChosen(sharedDefaults());
    };
    actions.chooseMicrophone = [app](const std::string& uid) {
        // The device menus are tested as well, since they may not exist yet.
        if (!app || !app->deviceMenus_) return;
        app->deviceMenus_->setMicrophone(uid);
        app->refreshDeviceNames();
        app->refreshStatusMenu();
    };
    actions.chooseOutput = [app](const std::string& uid) -> std::optional<std::string> {
        if (!app || !app->deviceMenus_) return std::nullopt;
        return app->deviceMenus_->setOutputDevice(uid);
    };
    actions.systemAudioCheck = services_.systemAudioCheck;
    actions.microphoneUsable = services_.microphoneUsable;
    actions.openSoundSettings = [app] {
        if (app) app->openSoundSettingsOrExplain();
    };
    actions.chooseFolder = [app](bool useDefault) { return app && app->chooseOutputFolder(useDefault); };
    actions.pasteAllowed = [] { return displayHasXTest(); };
    actions.pasteAccessRequested = [app] { return app && app->pasteAccessRequested_; };
    actions.requestPasteAccess = [app] {
        // Asks only while no request has been noted.
        if (app && !app->pasteAccessRequested_) app->askForPasteAccess();
    };
    return actions;
}

}  // namespace tovik
