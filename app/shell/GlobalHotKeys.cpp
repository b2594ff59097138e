#include "app/shell/GlobalHotKeys.h"

#include "app/presentation/KeyTable.h"
#include "app/shell/DisplayCheck.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
// The XKB header names a field after a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <cstdlib>

namespace tovik {
namespace {

// X's error code for a key the keyboard does not have.
constexpr int badValue = 2;

uint16_t xModifiers(int64_t modifiers) {
    uint16_t mask = 0;
    if (modifiers & Shortcut::control) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Shortcut::option) mask |= XCB_MOD_MASK_1;
    if (modifiers & Shortcut::shift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Shortcut::command) mask |= XCB_MOD_MASK_4;
    return mask;
}

}  // namespace

GlobalHotKeys::GlobalHotKeys(QObject* parent) : QObject(parent) {
    const auto display = connectToXRoot();
    if (!display) return;
    connection_ = display->connection;
    root_ = display->root;
    // Num Lock is Mod2 in every layout X ships.
    numLock_ = XCB_MOD_MASK_2;

    // Without detectable auto-repeat a held key reads as release-press pairs, which would end a
    // push-to-talk dictation and start the next one.
    if (auto* use = xcb_xkb_use_extension_reply(connection_, xcb_xkb_use_extension(connection_, 1, 0), nullptr)) {
        if (use->supported) {
            const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
            std::free(xcb_xkb_per_client_flags_reply(
                connection_, xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
                nullptr));
        }
        std::free(use);
    }

    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

GlobalHotKeys::~GlobalHotKeys() {
    notifier_.reset();
    if (connection_) xcb_disconnect(connection_);
}

int GlobalHotKeys::registerKey(HotKeyId id, const Shortcut& shortcut, Handlers handlers) {
    unregisterKey(id);
    if (!connection_) return noDisplay;
    const auto keycode = xkbKeycode(shortcut.keyCode);
    if (!keycode || *keycode > 255) return badValue;
    const Grab grab{static_cast<uint8_t>(*keycode), xModifiers(shortcut.modifiers)};

    const std::array<uint16_t, 4> variants{0, XCB_MOD_MASK_LOCK, numLock_,
                                           static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock_)};
    std::array<xcb_void_cookie_t, 4> cookies{};
    for (size_t i = 0; i < variants.size(); ++i) {
        cookies[i] = xcb_grab_key_checked(connection_, 1, root_, grab.modifiers | variants[i], grab.keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    int status = 0;
    for (const auto& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            if (status == 0) status = error->error_code;
            std::free(error);
        }
    }
    if (status != 0) {
        ungrab(grab);
        return status;
    }
    grabs_[id] = grab;
    handlers_[id] = std::move(handlers);
    readQueuedEventsLater();
    return 0;
}

void GlobalHotKeys::readQueuedEventsLater() {
    // Waiting for a reply reads whatever else the server sent: a key pressed meanwhile then waits
    // in the connection's queue, where the socket's notifier never sees it, until the next key
    // brings the server's next bytes. It is read on the next turn instead, after the caller's.
    QMetaObject::invokeMethod(this, [this] { readEvents(); }, Qt::QueuedConnection);
}

void GlobalHotKeys::unregisterKey(HotKeyId id) {
    handlers_.erase(id);
    const auto found = grabs_.find(id);
    if (found == grabs_.end()) return;
    const Grab grab = found->second;
    grabs_.erase(found);
    if (held_ && held_->second == id) held_.reset();
    // Another id on the same combination keeps the grab.
    for (const auto& [other, kept] : grabs_) {
        if (kept.keycode == grab.keycode && kept.modifiers == grab.modifiers) return;
    }
    ungrab(grab);
}

void GlobalHotKeys::ungrab(const Grab& grab) {
    for (const uint16_t variant : {uint16_t{0}, uint16_t{XCB_MOD_MASK_LOCK}, numLock_,
                                   static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock_)}) {
        xcb_ungrab_key(connection_, grab.keycode, root_, grab.modifiers | variant);
    }
    // Waits for the server, so another program can take the combination once this returns.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    readQueuedEventsLater();
}

void GlobalHotKeys::dispatch(HotKeyId id, bool pressed) {
    const auto found = handlers_.find(id);
    if (found == handlers_.end()) return;
    // A copy: the handler may register or unregister keys, this one included.
    const auto handler = pressed ? found->second.pressed : found->second.released;
    if (handler) handler();
}

void GlobalHotKeys::readEvents() {
    const uint16_t relevant = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            const bool repeat = held_ && held_->first == press->detail;
            if (!repeat) {
                for (const auto& [id, grab] : grabs_) {
                    if (grab.keycode == press->detail && (press->state & relevant) == grab.modifiers) {
                        held_ = std::make_pair(press->detail, id);
                        break;
                    }
                }
                if (held_ && held_->first == press->detail) {
                    const HotKeyId id = held_->second;
                    eventTime_ = press->time;
                    std::free(event);
                    dispatch(id, true);
                    continue;
                }
            }
        } else if (type == XCB_KEY_RELEASE) {
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
            if (held_ && held_->first == release->detail) {
                const HotKeyId id = held_->second;
                eventTime_ = release->time;
                held_.reset();
                std::free(event);
                dispatch(id, false);
                continue;
            }
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection_)) notifier_->setEnabled(false);
}

}  // namespace tovik

#include "moc_GlobalHotKeys.cpp"
