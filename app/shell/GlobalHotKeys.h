// Key combinations that reach the application whatever window is in front: passive grabs on the
// X root window, one per id, each also taken with Caps Lock and Num Lock on. Main thread only.
#pragma once

#include "app/presentation/ShortcutModel.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

struct xcb_connection_t;
class QSocketNotifier;

namespace tovik {

enum class HotKeyId : uint32_t {
    record = 1,
    dictate = 2,
    dictationReturn = 3,
    dictationEnter = 4,
    dictationEscape = 5,
    mark = 6,
};

class GlobalHotKeys : public QObject {
    Q_OBJECT
public:
    // The status when there is no X display to grab on.
    static constexpr int noDisplay = -1;
    // X's error code for a combination another client holds.
    static constexpr int badAccess = 10;

    struct Handlers {
        std::function<void()> pressed;
        std::function<void()> released;
    };

    // Connects to $DISPLAY; without one every registration answers `noDisplay`.
    explicit GlobalHotKeys(QObject* parent = nullptr);
    ~GlobalHotKeys() override;

    // Grabs the combination for `id`, replacing what the id held; answers 0 or the X error code
    // of the refused grab (nothing of it stays grabbed, its handlers are dropped).
    int registerKey(HotKeyId id, const Shortcut& shortcut, Handlers handlers);
    // Ungrabs the id's combination and drops its handlers; an id not registered is left alone.
    void unregisterKey(HotKeyId id);
    bool isRegistered(HotKeyId id) const { return grabs_.count(id) != 0; }
    // Whether an X display was reached; without one every registration answers `noDisplay`.
    bool hasDisplay() const { return connection_ != nullptr; }

    // Runs the id's handler; an id without handlers is ignored.
    void dispatch(HotKeyId id, bool pressed);
    // The X server's time, in milliseconds, of the key event being dispatched: a press and its
    // release measure how long the key was held whatever kept the application busy meanwhile.
    uint32_t eventTime() const { return eventTime_; }

private:
    struct Grab {
        uint8_t keycode = 0;
        uint16_t modifiers = 0;
    };

    void readQueuedEventsLater();
    void readEvents();
    void ungrab(const Grab& grab);

    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    uint16_t numLock_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<HotKeyId, Grab> grabs_;
    std::map<HotKeyId, Handlers> handlers_;
    // The keycode of the combination held down, so auto-repeated presses and the release (with
    // its modifiers perhaps let go first) find their id.
    std::optional<std::pair<uint8_t, HotKeyId>> held_;
    uint32_t eventTime_ = 0;
};

}  // namespace tovik
