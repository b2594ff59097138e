/*
 * Turns key events from the X grabs and the desktop portal, and actions handed over by name, into
 * calls on the recording commands and the dictation controls. The GlobalHotKeys object is made at
 * first use, and followMarkKey does nothing until it exists. All sources of the dictate key meet
 * in dictateKeyPressed and dictateKeyReleased, which share the stored time of the press, so a
 * press and its release must be timed on the same clock. The menu texts come from the stored
 * combinations, with the portal's own texts laid over them.
 */
#include "app/shell/HotKeyBindings.h"

#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/shell/DisplayCheck.h"
#include "app/shell/PortalShortcuts.h"
#include "app/shell/RecordingCommands.h"
#include "app/shell/ShellContext.h"
#include "app/strings/StringTable.h"

namespace tovik {
namespace {

constexpr Shortcut returnKey{36, 0};
constexpr Shortcut keypadEnterKey{76, 0};
constexpr Shortcut escapeKey{53, 0};

// A steady clock, so setting the system time during a hold does not change its measured length.
// Its zero point is not that of the X server's event times, so the two must not be subtracted from
// each other.
std::chrono::milliseconds steadyNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

bool isHotKeyAction(const std::string& name) { return name == "record" || name == "dictate" || name == "mark"; }

HotKeyBindings::HotKeyBindings(ShellContext& context, RecordingCommands& commands, PortalShortcuts& portal,
                               QObject* parent)
    : QObject(parent), context_(context), commands_(commands), portal_(portal) {}

HotKeyBindings::~HotKeyBindings() = default;

void HotKeyBindings::performAction(const std::string& name) {
    if (name == "record") {
        commands_.toggleRecording();
    } else if (name == "dictate") {
        // A command has no key to hold: it starts or ends a dictation like a short press.
        const auto now = steadyNow();
        // Both calls get the same time, so the hold is 0 ms, below the 400 ms of pushToTalkHold:
        // the release does not finish the dictation that the press just started.
        dictateKeyPressed(now);
        dictateKeyReleased(now);
    } else if (name == "mark") {
        commands_.markMoment();
    }
}

// Connects to the X server on the first call. Until then keys_ is null, which isRegistered and
// followMarkKey read as "no hot keys yet".
GlobalHotKeys& HotKeyBindings::globalKeys() {
    if (!keys_) {
        keys_ = std::make_unique<GlobalHotKeys>();
    }
    return *keys_;
}

std::optional<std::string> HotKeyBindings::registerHotKeys(const Shortcut& record, const Shortcut& dictate,
                                                           const Shortcut& mark, bool markAlways) {
    auto& keys = globalKeys();
    // All three are let go before the first attempt, so no old combination is still held while the
    // new ones are tried, and the mark key stays free when the code below does not take it.
    for (const HotKeyId id : {HotKeyId::record, HotKeyId::dictate, HotKeyId::mark}) {
        keys.unregisterKey(id);
    }
    std::vector<std::string> messages;
    // Tries one combination and records its status. A refused one is not saved, so the preference
    // keeps its earlier value and the next launch tries that again; its message carries the
    // combination and the status, such as 10 when another client holds it.
    const auto attempt = [&](HotKeyId id, const Shortcut& shortcut, GlobalHotKeys::Handlers handlers,
                             const char* preference, const char* messageKey, const char* message) {
        const int status = keys.registerKey(id, shortcut, std::move(handlers));
        statuses_[id] = status;
        if (status == 0) {
            shortcut.save(sharedDefaults(), preference);
        } else {
            messages.push_back(localizedText(messageKey, message, {displayText(shortcut), std::to_string(status)}));
        }
    };
    attempt(HotKeyId::record, record, {[this] { commands_.toggleRecording(); }, {}}, PreferenceKey::recordShortcut,
            "hotkey.record.taken",
            "%1$@ is al in gebruik door een andere app (fout %2$@). Start en stop opnames via het menu, of kies een "
            "andere sneltoets.");
    // Both times are the X server's, read while the event is being dispatched: a press at 1000 and
    // a release at 1500 give a hold of 500 ms, even when the application gets to them late.
    attempt(HotKeyId::dictate, dictate,
            {[this] { dictateKeyPressed(std::chrono::milliseconds(keys_->eventTime())); },
             [this] { dictateKeyReleased(std::chrono::milliseconds(keys_->eventTime())); }},
            PreferenceKey::dictateShortcut, "hotkey.dictate.taken",
            "%1$@ is al in gebruik door een andere app (fout %2$@). Dicteren kan via het menu, of kies een andere "
            "sneltoets.");
    const bool recording = context_.services().recording->isRecording();
    if (markAlways || recording) {
        attempt(HotKeyId::mark, mark, {[this] { commands_.markMoment(); }, {}}, PreferenceKey::markShortcut, "hotkey.mark.taken",
                "%1$@ is al in gebruik door een andere app (fout %2$@). Markeren kan via het menu, of kies een "
                "andere sneltoets.");
        // Outside a recording the combination was only tried; a recording's start takes it.
        if (!recording) {
            keys.unregisterKey(HotKeyId::mark);
        }
    }
    // Must follow the attempts, because it reads the preferences they saved; for a refused
    // combination the menu keeps the text of the stored one. The tray is refreshed after that,
    // once the texts are current.
    refreshTexts();
    context_.refreshTray();
    if (messages.empty()) {
        return std::nullopt;
    }
    std::string joined = messages.front();
    for (size_t index = 1; index < messages.size(); ++index) {
        joined += "\n\n" + messages[index];
    }
    return joined;
}

void HotKeyBindings::registerHotKeysAtLaunch() {
    const auto& shared = sharedDefaults();
    // With false as the last argument the mark key is tried only if a recording already runs.
    // Without a display the attempts all answer noDisplay, so launchMessage_ is filled although no
    // dialog is shown.
    launchMessage_ = registerHotKeys(storedShortcut(shared, PreferenceKey::recordShortcut),
                                     storedShortcut(shared, PreferenceKey::dictateShortcut),
                                     storedShortcut(shared, PreferenceKey::markShortcut), false);
    // Without a display (a platform that has none, as in offscreen runs) no key can be global and
    // no other program holds one: there is nothing to tell.
    if (!globalKeys().hasDisplay()) {
        return;
    }
    if (launchMessage_) {
        context_.ask({localizedText("hotkey.taken.title", "Sneltoets niet beschikbaar"), *launchMessage_, {"OK"}});
    }
    if (waylandSession()) {
        bindPortalShortcuts();
    }
}

void HotKeyBindings::bindPortalShortcuts() {
    PortalShortcuts::Handlers handlers;
    handlers.activated = [this](const QString& id) {
        if (id == "record") {
            commands_.toggleRecording();
        } else if (id == "dictate") {
            // The portal's callback passes just an id here, so the time is taken on arrival; the
            // release below uses the same clock, which keeps the difference meaningful.
            dictateKeyPressed(steadyNow());
        } else if (id == "mark" && context_.services().recording->isRecording()) {
            // Outside a recording the mark key has nothing to mark.
            commands_.markMoment();
        }
    };
    handlers.deactivated = [this](const QString& id) {
        if (id == "dictate") {
            dictateKeyReleased(steadyNow());
        }
    };
    handlers.changed = [this] {
        refreshTexts();
        context_.refreshTray();
    };
    portal_.bind(std::move(handlers));
}

void HotKeyBindings::refreshTexts() {
    const auto& shared = sharedDefaults();
    texts_ = {displayText(storedShortcut(shared, PreferenceKey::recordShortcut)),
              displayText(storedShortcut(shared, PreferenceKey::dictateShortcut)),
              displayText(storedShortcut(shared, PreferenceKey::markShortcut))};
    // The pairs hold pointers into texts_, so assigning through them changes the members
    // themselves. An id for which the portal has no trigger keeps the stored combination's text.
    for (auto [id, text] :
         {std::pair{"record", &texts_.record}, {"dictate", &texts_.dictate}, {"mark", &texts_.mark}}) {
        if (auto trigger = portal_.boundTrigger(id)) {
            *text = std::move(*trigger);
        }
    }
}

// Unlike registerHotKeys, this leaves a refusal in statuses_ without building a message, and it
// saves nothing.
int HotKeyBindings::registerMarkKey() {
    const int status = globalKeys().registerKey(HotKeyId::mark, storedShortcut(sharedDefaults(), PreferenceKey::markShortcut),
                                             {[this] { commands_.markMoment(); }, {}});
    statuses_[HotKeyId::mark] = status;
    return status;
}

void HotKeyBindings::followMarkKey() {
    // Only once hot keys exist: the launch registers them after the first refreshes.
    if (!keys_) {
        return;
    }
    // Once per start and stop: a combination another program holds is not asked for again on
    // every tick of the recording.
    const bool recording = context_.services().recording->isRecording();
    if (recording == markKeyFollowsRecording_) {
        return;
    }
    // Set whatever the registration answers, so a refused mark key is tried again only when the
    // next recording starts.
    markKeyFollowsRecording_ = recording;
    if (recording) {
        registerMarkKey();
    } else {
        keys_->unregisterKey(HotKeyId::mark);
    }
}

// These are plain keys grabbed for the whole display: while they are held, other programs do not
// receive them. They must therefore be given back when the capture ends. Passing false twice is
// harmless, since unregistering an unknown id does nothing.
void HotKeyBindings::setDictationStopKeys(bool active) {
    auto& keys = globalKeys();
    if (!active) {
        for (const HotKeyId id : {HotKeyId::dictationReturn, HotKeyId::dictationEnter, HotKeyId::dictationEscape}) {
            keys.unregisterKey(id);
        }
        return;
    }
    // Builds a handler for one reason text. The control is looked up when the key is pressed, not
    // when it is registered, so controls set later are the ones used.
    const auto finish = [this](const QString& reason) {
        return [this, reason] {
            if (dictation_.finish) {
                dictation_.finish(reason);
            }
        };
    };
    // A key another program holds simply does not end the dictation; the menu still does.
    statuses_[HotKeyId::dictationReturn] =
        keys.registerKey(HotKeyId::dictationReturn, returnKey, {finish("Return"), {}});
    statuses_[HotKeyId::dictationEnter] =
        keys.registerKey(HotKeyId::dictationEnter, keypadEnterKey, {finish("Enter"), {}});
    statuses_[HotKeyId::dictationEscape] = keys.registerKey(HotKeyId::dictationEscape, escapeKey,
                                                            {[this] {
                                                                 if (dictation_.cancel) {
                                                                     dictation_.cancel();
                                                                 }
                                                             },
                                                             {}});
}

// While a dictation captures, a press finishes it; otherwise the press starts one and its time is
// kept for the release. Without a start control no time is kept, so the release does nothing
// either.
void HotKeyBindings::dictateKeyPressed(std::chrono::milliseconds at) {
    if (!dictation_.start) {
        return;
    }
    if (dictation_.isCapturing && dictation_.isCapturing()) {
        // The release of this ending press must not end anything more.
        dictatePressedAt_.reset();
        if (dictation_.finish) {
            dictation_.finish("hotkey");
        }
        return;
    }
    // Kept before start() runs, so the release finds its press whatever start() does.
    dictatePressedAt_ = at;
    dictation_.start();
}

// Ends a dictation only after a long hold: pressed at 1000 and released at 1250 is 250 ms, so it
// runs on until the next press; released at 1400 it is exactly 400 ms and finishes.
void HotKeyBindings::dictateKeyReleased(std::chrono::milliseconds at) {
    if (!dictatePressedAt_) {
        return;
    }
    const auto held = at - *dictatePressedAt_;
    dictatePressedAt_.reset();
    // The capture may have ended during the hold, by Escape for instance, or not have begun; the
    // release then changes nothing.
    if (!dictation_.isCapturing || !dictation_.isCapturing()) {
        return;
    }
    if (held >= pushToTalkHold && dictation_.finish) {
        dictation_.finish("key released");
    }
}

}  // namespace tovik

#include "moc_HotKeyBindings.cpp"
