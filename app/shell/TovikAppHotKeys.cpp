// The global hot keys: the record and dictate combinations from launch, the mark combination
// while a recording runs, the keys that end a dictation while it captures, and the dictate key's
// toggle and push-to-talk.
#include "app/shell/TovikApp.h"

#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/shell/DisplayCheck.h"
#include "app/shell/HotKeyPortal.h"
#include "app/strings/StringTable.h"

namespace tovik {
namespace {

// Brings key presses from the global registrations, the desktop portal and named actions to the
// same few methods, so that an action behaves alike however it arrives. Registration results land
// in hotKeyStatus_, where 0 means success. The dictate key keeps its press time in
// dictatePressedAt_, which the release uses up to tell a short press from a hold. Dictation is
// reached through dictationControls_, and each of its functions used here is tested before the
// call because it may not be set.
constexpr Shortcut returnKey{36, 0};
constexpr Shortcut keypadEnterKey{76, 0};
constexpr Shortcut escapeKey{53, 0};

}  // namespace

// The search starts at 1 because index 0 is the program's own name. The result has three cases: no
// --action gives nullopt, --action as the last argument gives an empty string, and {"tovik",
// "--action", "mark"} gives "mark". The empty string lets a caller tell a missing value from a
// missing option.
std::optional<std::string> actionArgument(const std::vector<std::string>& arguments) {
    for (size_t index = 1; index < arguments.size(); ++index) {
        if (arguments[index] == "--action") {
            return index + 1 < arguments.size() ? arguments[index + 1] : std::string();
        }
    }
    return std::nullopt;
}

bool isHotKeyAction(const std::string& name) { return name == "record" || name == "dictate" || name == "mark"; }

// A name that is none of the three does nothing.
void TovikApp::performAction(const std::string& name) {
    if (name == "record") {
        toggleRecording();
    } else if (name == "dictate") {
        // A command has no key to hold: it starts or ends a dictation like a short press.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        // Press and release share one time, so the hold is 0 ms and stays under any positive
        // pushToTalkHold: the release does not finish what the press just started. If the press
        // ended a dictation instead, it has cleared the press time and the release returns early.
        dictateKeyPressed(now);
        dictateKeyReleased(now);
    } else if (name == "mark") {
        markMoment();
    }
}

// Made on first use. followMarkKey reads the pointer itself instead of calling this, so that a
// refresh before launch registration does not create the hot keys.
GlobalHotKeys& TovikApp::hotKeys() {
    if (!hotKeys_) {
        hotKeys_ = std::make_unique<GlobalHotKeys>();
    }
    return *hotKeys_;
}

// Registers the combinations anew and returns the refusals as one text, or nullopt when there were
// none. With markAlways the mark combination is tried even outside a recording, so that a refusal
// shows up at once instead of at the next recording.
std::optional<std::string> TovikApp::registerHotKeys(const Shortcut& record, const Shortcut& dictate,
                                                     const Shortcut& mark, bool markAlways) {
    auto& keys = hotKeys();
    // All three are released before one is registered, so an action that takes over another's
    // combination does not meet the old registration. Exchanging the record and dictate keys
    // depends on this.
    for (const HotKeyId id : {HotKeyId::record, HotKeyId::dictate, HotKeyId::mark}) {
        keys.unregisterKey(id);
    }
    std::vector<std::string> messages;
    const auto attempt = [&](HotKeyId id, const Shortcut& shortcut, GlobalHotKeys::Handlers handlers,
                             const char* preference, const char* messageKey, const char* message) {
        const int status = keys.registerKey(id, shortcut, std::move(handlers));
        hotKeyStatus_[id] = status;
        // A combination is stored only once it has registered; a refused one leaves the earlier
        // preference in place, and the next launch tries that one again.
        if (status == 0) {
            shortcut.save(sharedDefaults(), preference);
        } else {
            messages.push_back(localizedText(messageKey, message, {displayText(shortcut), std::to_string(status)}));
        }
    };
    attempt(HotKeyId::record, record, {[this] { toggleRecording(); }, {}}, PreferenceKey::recordShortcut, "hotkey.record.taken",
            "%1$@ is al in gebruik door een andere app (fout %2$@). Start en stop opnames via het menu, of kies een "
            "andere sneltoets.");
    // Press and release both take their time from the key event, so their difference is the real
    // hold even when the handlers run late. The two must stay on one clock, since
    // dictateKeyReleased subtracts them.
    attempt(HotKeyId::dictate, dictate,
            {[this] { dictateKeyPressed(std::chrono::milliseconds(hotKeys_->eventTime())); },
             [this] { dictateKeyReleased(std::chrono::milliseconds(hotKeys_->eventTime())); }},
            PreferenceKey::dictateShortcut, "hotkey.dictate.taken",
            "%1$@ is al in gebruik door een andere app (fout %2$@). Dicteren kan via het menu, of kies een andere "
            "sneltoets.");
    const bool recording = services_.recording->isRecording();
    // When neither holds, the mark key is not tried: it adds no message and its entry in
    // hotKeyStatus_ keeps its earlier value.
    if (markAlways || recording) {
        attempt(HotKeyId::mark, mark, {[this] { markMoment(); }, {}}, PreferenceKey::markShortcut, "hotkey.mark.taken",
                "%1$@ is al in gebruik door een andere app (fout %2$@). Markeren kan via het menu, of kies een "
                "andere sneltoets.");
        // Outside a recording the combination was only tried; a recording's start takes it.
        if (!recording) {
            keys.unregisterKey(HotKeyId::mark);
        }
    }
    refreshHotKeyTexts();
    refreshStatusMenu();
    if (messages.empty()) {
        return std::nullopt;
    }
    // Several refusals share one text with a blank line between them, so the caller needs to ask
    // only once.
    std::string joined = messages.front();
    for (size_t index = 1; index < messages.size(); ++index) {
        joined += "\n\n" + messages[index];
    }
    return joined;
}

void TovikApp::registerHotKeysAtLaunch() {
    const auto& shared = sharedDefaults();
    hotKeyMessage_ = registerHotKeys(storedShortcut(shared, PreferenceKey::recordShortcut),
                                     storedShortcut(shared, PreferenceKey::dictateShortcut),
                                     storedShortcut(shared, PreferenceKey::markShortcut), false);
    // Without a display (a platform that has none, as in offscreen runs) no key can be global and
    // no other program holds one: there is nothing to tell.
    if (!hotKeys().hasDisplay()) {
        return;
    }
    if (hotKeyMessage_) {
        ask({localizedText("hotkey.taken.title", "Sneltoets niet beschikbaar"), *hotKeyMessage_, {"OK"}});
    }
    // The portal comes on top of the registrations above and does not replace them.
    if (waylandSession()) {
        bindPortalShortcuts();
    }
}

void TovikApp::bindPortalShortcuts() {
    portal_ = new HotKeyPortal(QDBusConnection::sessionBus(), this);
    // The portal handlers stamp press and release with the steady clock on arrival, so both ends
    // of a hold again come from one clock.
    const auto steadyNow = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
    connect(portal_, &HotKeyPortal::activated, this, [this, steadyNow](const QString& id) {
        if (id == "record") {
            toggleRecording();
        } else if (id == "dictate") {
            dictateKeyPressed(steadyNow());
        } else if (id == "mark" && services_.recording->isRecording()) {
            // Outside a recording the mark key has nothing to mark.
            markMoment();
        }
    });
    connect(portal_, &HotKeyPortal::deactivated, this, [this, steadyNow](const QString& id) {
        if (id == "dictate") {
            dictateKeyReleased(steadyNow());
        }
    });
    connect(portal_, &HotKeyPortal::bound, this, [this] {
        refreshHotKeyTexts();
        refreshStatusMenu();
    });
    connect(portal_, &HotKeyPortal::unavailable, this, [this] { portalUnavailable(); });
    const auto& shared = sharedDefaults();
    std::vector<HotKeyPortal::Shortcut> shortcuts;
    const struct {
        const char* id;
        const char* preference;
        const char* key;
        const char* description;
    } actions[] = {
        {"record", PreferenceKey::recordShortcut, "hotkey.portal.record", "Opname starten of stoppen"},
        {"dictate", PreferenceKey::dictateShortcut, "hotkey.portal.dictate", "Dicteren (vasthouden: praten zolang je de toets indrukt)"},
        {"mark", PreferenceKey::markShortcut, "hotkey.portal.mark", "Dit moment markeren in de opname"},
    };
    // The portal gets the stored combinations as triggers. The ids must match the strings the
    // activated and deactivated handlers compare with; an unmatched id would do nothing.
    for (const auto& action : actions) {
        const Shortcut shortcut = storedShortcut(shared, action.preference);
        shortcuts.push_back({action.id, QString::fromStdString(localizedText(action.key, action.description)),
                             portalTrigger(shortcut.keyCode, shortcut.modifiers)});
    }
    // Bound last, after the connections above: an answer that came during this call would
    // otherwise find nobody listening.
    portal_->bind(std::move(shortcuts));
}

// The message is kept in portalMessage_ and the texts are refreshed before the question, because
// ask returns only with an answer and the menus would show the old state until then.
void TovikApp::portalUnavailable() {
    portalMessage_ = localizedText(
        "hotkey.portal.missing",
        "Deze desktop geeft Tovik geen sneltoetsen voor alle vensters. Maak in de sneltoetsinstellingen van je "
        "desktop zelf een sneltoets met een van deze opdrachten:\n\ntovik --action record (opname starten of "
        "stoppen)\ntovik --action dictate (dicteren)\ntovik --action mark (dit moment markeren)");
    refreshHotKeyTexts();
    refreshStatusMenu();
    ask({localizedText("hotkey.taken.title", "Sneltoets niet beschikbaar"), *portalMessage_, {"OK"}});
}

// Takes the stored combination and only records and returns the status. Unlike registerHotKeys it
// neither saves a preference nor builds a message.
int TovikApp::registerMarkKey() {
    const int status = hotKeys().registerKey(HotKeyId::mark, storedShortcut(sharedDefaults(), PreferenceKey::markShortcut),
                                             {[this] { markMoment(); }, {}});
    hotKeyStatus_[HotKeyId::mark] = status;
    return status;
}

void TovikApp::followMarkKey() {
    // Only once hot keys exist: the launch registers them after the first refreshes.
    if (!hotKeys_) {
        return;
    }
    // Once per start and stop: a combination another program holds is not asked for again on
    // every tick of the recording.
    const bool recording = services_.recording->isRecording();
    if (recording == markKeyFollowsRecording_) {
        return;
    }
    markKeyFollowsRecording_ = recording;
    if (recording) {
        registerMarkKey();
    } else {
        hotKeys_->unregisterKey(HotKeyId::mark);
    }
}

// Takes Return, keypad Enter and Escape for the length of a dictation. They are ordinary typing
// keys, so every call with true needs a later call with false to give them back to the other
// programs.
void TovikApp::setDictationStopKeys(bool active) {
    auto& keys = hotKeys();
    if (!active) {
        for (const HotKeyId id : {HotKeyId::dictationReturn, HotKeyId::dictationEnter, HotKeyId::dictationEscape}) {
            keys.unregisterKey(id);
        }
        return;
    }
    // Builds a handler that carries its own copy of the reason. It looks up dictationControls_
    // when the key is pressed, not now, so controls set later are the ones used.
    const auto finish = [this](const QString& reason) {
        return [this, reason] {
            if (dictationControls_.finish) {
                dictationControls_.finish(reason);
            }
        };
    };
    // A key another program holds simply does not end the dictation; the menu still does.
    hotKeyStatus_[HotKeyId::dictationReturn] = keys.registerKey(HotKeyId::dictationReturn, returnKey, {finish("Return"), {}});
    hotKeyStatus_[HotKeyId::dictationEnter] =
        keys.registerKey(HotKeyId::dictationEnter, keypadEnterKey, {finish("Enter"), {}});
    hotKeyStatus_[HotKeyId::dictationEscape] = keys.registerKey(HotKeyId::dictationEscape, escapeKey,
                                                                {[this] {
                                                                     // Escape cancels the dictation, where the other two
                                                                     // keys finish it.
                                                                     if (dictationControls_.cancel) {
                                                                         dictationControls_.cancel();
                                                                     }
                                                                 },
                                                                 {}});
}

// The press half of the key: it ends a dictation that is capturing, and otherwise notes the time
// and starts one.
void TovikApp::dictateKeyPressed(std::chrono::milliseconds at) {
    if (!dictationControls_.start) {
        return;
    }
    if (dictationControls_.isCapturing && dictationControls_.isCapturing()) {
        // The release of this ending press must not end anything more.
        dictatePressedAt_.reset();
        if (dictationControls_.finish) {
            dictationControls_.finish("hotkey");
        }
        return;
    }
    dictatePressedAt_ = at;
    dictationControls_.start();
}

// The release half, which decides between toggle and push-to-talk. A press at 5000 ms and a
// release at 5900 ms give a hold of 900 ms: if pushToTalkHold is 900 ms or less, the release
// finishes the dictation; if it is more, the dictation runs on until the next press.
void TovikApp::dictateKeyReleased(std::chrono::milliseconds at) {
    // No press time means that the last press ended a dictation or started none, so this release
    // has nothing to do.
    if (!dictatePressedAt_) {
        return;
    }
    const auto held = at - *dictatePressedAt_;
    // Cleared before the checks below, so that a second release without a new press is ignored
    // even when this one returns early.
    dictatePressedAt_.reset();
    // The dictation may already have ended while the key was down, for example through Escape.
    if (!dictationControls_.isCapturing || !dictationControls_.isCapturing()) {
        return;
    }
    if (held >= pushToTalkHold && dictationControls_.finish) {
        dictationControls_.finish("key released");
    }
}

}  // namespace tovik
