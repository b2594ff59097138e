// The global hot keys bound to the application's actions: the record and dictate combinations
// from the launch, the mark combination while a recording runs, the keys that end a dictation
// while it captures, and the dictate key's toggle and push-to-talk; on a Wayland session also
// through the desktop portal. Keeps the combinations' texts as the menus show them.
#pragma once

#include "app/presentation/ShortcutModel.h"
#include "app/shell/DictationControls.h"
#include "app/shell/GlobalHotKeys.h"

#include <QObject>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

class PortalShortcuts;
class RecordingCommands;
class ShellContext;

// "record", "dictate" and "mark": the hot keys' actions, which `tovik --action NAME` hands over.
bool isHotKeyAction(const std::string& name);

class HotKeyBindings : public QObject {
    Q_OBJECT
public:
    HotKeyBindings(ShellContext& context, RecordingCommands& commands, PortalShortcuts& portal,
                   QObject* parent = nullptr);
    ~HotKeyBindings() override;

    // The record and dictate combinations as global hot keys, and the mark combination while a
    // recording runs (or, with `markAlways`, tried and given back when none runs). Saves each
    // combination that registered; answers the messages for those that did not, record first.
    std::optional<std::string> registerHotKeys(const Shortcut& record, const Shortcut& dictate, const Shortcut& mark,
                                               bool markAlways);
    // The stored combinations registered at launch, a failure told; on Wayland the portal too.
    void registerHotKeysAtLaunch();
    GlobalHotKeys& globalKeys();
    bool isRegistered(HotKeyId id) const { return keys_ && keys_->isRegistered(id); }
    // The last status of each hot key's registration, and the launch's message.
    const std::map<HotKeyId, int>& hotKeyStatuses() const { return statuses_; }
    const std::optional<std::string>& launchMessage() const { return launchMessage_; }

    // Dictation, once the application has one; without it the dictate key does nothing.
    void setDictationControls(DictationControls controls) { dictation_ = std::move(controls); }
    // Return, keypad Enter and Escape end or cancel a dictation while its capture runs.
    void setDictationStopKeys(bool active);
    // The dictate key is a toggle and, held `pushToTalkHold` or longer, push-to-talk. `at` is the
    // key event's time on its source's clock.
    void dictateKeyPressed(std::chrono::milliseconds at);
    void dictateKeyReleased(std::chrono::milliseconds at);
    static constexpr std::chrono::milliseconds pushToTalkHold{400};
    // On a Wayland session the keys also go through the desktop portal, when it has one.
    void bindPortalShortcuts();
    // A hot key's action handed over by `tovik --action NAME`: a press and release at once.
    void performAction(const std::string& name);
    // The mark key follows the recording: taken when it starts, given back when it stops.
    void followMarkKey();

    // The combinations' texts in the current keyboard layout (where the portal bound a key, the
    // desktop's own text). Asking the X server costs round trips, so they are read when the menu
    // is built and when it opens, not on every refresh.
    struct Texts {
        std::string record, dictate, mark;
    };
    const Texts& texts() const { return texts_; }
    void refreshTexts();

private:
    int registerMarkKey();

    ShellContext& context_;
    RecordingCommands& commands_;
    PortalShortcuts& portal_;
    std::unique_ptr<GlobalHotKeys> keys_;
    std::map<HotKeyId, int> statuses_;
    std::optional<std::string> launchMessage_;
    DictationControls dictation_;
    std::optional<std::chrono::milliseconds> dictatePressedAt_;
    bool markKeyFollowsRecording_ = false;
    Texts texts_;
};

}  // namespace tovik
