#include "app/shell/FrontAppPaste.h"

#include "app/capture/DictationCapture.h"
#include "app/shell/DisplayCheck.h"
#include "app/shell/XcbReply.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>
// The XKB header names a field after a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <cstring>
#include <optional>

namespace tovik {

namespace {

// Shift, Control, Alt and Super: the keys that would turn Ctrl+V into another combination.
constexpr uint16_t heldModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr uint32_t keysymControl = 0xffe3;  // Control_L
constexpr uint32_t keysymV = 0x0076;        // v
// The pause before the keys, and between the key going down and up again.
constexpr int settleMs = 30;
constexpr int keyHoldMs = 15;

}  // namespace

const char* pasteOutcomeName(PasteOutcome outcome) {
    switch (outcome) {
    case PasteOutcome::pasted:
        return "pasted";
    case PasteOutcome::clipboardOnly:
        return "clipboardOnly";
    case PasteOutcome::notAllowed:
        return "notAllowed";
    case PasteOutcome::secureInput:
        return "secureInput";
    }
    return "?";
}

struct FrontAppPaste::X {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    bool xkb = false;

    X() {
        const auto display = connectToXRoot();
        if (!display) return;
        connection = display->connection;
        root = display->root;
        XcbReply use{xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr)};
        xkb = use && use->supported;
    }
    ~X() {
        if (connection) xcb_disconnect(connection);
    }

    // Key events can be made: an X display with the XTest extension.
    bool canPostKeys() const {
        if (!connection) return false;
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
        return xtest && xtest->present;
    }

    uint16_t modifiersDown() const {
        if (xkb) {
            XcbReply state{xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD),
                                                nullptr)};
            if (state) return state->mods & heldModifiers;
        }
        XcbReply pointer{xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr)};
        return pointer ? pointer->mask & heldModifiers : 0;
    }

    // Another client holds the keyboard: whatever we type goes to it, as secure input would swallow it.
    bool keyboardHeldElsewhere() const {
        XcbReply grab{xcb_grab_keyboard_reply(connection,
                                           xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME,
                                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                           nullptr)};
        if (!grab) return false;
        if (grab->status == XCB_GRAB_STATUS_SUCCESS) {
            xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
            xcb_flush(connection);
            return false;
        }
        return grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED || grab->status == XCB_GRAB_STATUS_FROZEN;
    }

    // On a Wayland session a native window in front leaves no X window with the focus.
    bool focusOutsideX() const {
        if (!waylandSession()) return false;
        XcbReply focus{xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)};
        if (!focus) return true;
        return focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == root;
    }

    std::optional<uint8_t> keycodeOf(uint32_t keysym) const {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        XcbReply mapping{xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<uint8_t>(count)),
            nullptr)};
        if (!mapping || mapping->keysyms_per_keycode == 0) return std::nullopt;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.reply);
        const int perKey = mapping->keysyms_per_keycode;
        // The key's own symbol first, shifted and group forms after.
        for (int column = 0; column < perKey; ++column) {
            for (int key = 0; key < count; ++key) {
                if (keysyms[key * perKey + column] == keysym) return static_cast<uint8_t>(setup->min_keycode + key);
            }
        }
        return std::nullopt;
    }

    bool fakeKey(uint8_t type, uint8_t keycode) const {
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_test_fake_input_checked(connection, type, keycode, XCB_CURRENT_TIME, root, 0, 0, 0));
        std::free(error);
        return error == nullptr;
    }

    std::string activeWindowClass() const {
        if (!connection) return "?";
        auto atom = [&](const char* name) -> xcb_atom_t {
            XcbReply reply{xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr)};
            return reply ? reply->atom : XCB_NONE;
        };
        const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
        if (active == XCB_NONE) return "?";
        XcbReply window{xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr)};
        if (!window || xcb_get_property_value_length(window.reply) < 4) return "?";
        const xcb_window_t front = *static_cast<xcb_window_t*>(xcb_get_property_value(window.reply));
        if (front == XCB_NONE) return "?";
        XcbReply wmClass{xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, front, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr)};
        if (!wmClass) return "?";
        const auto* text = static_cast<const char*>(xcb_get_property_value(wmClass.reply));
        const std::string both(text, static_cast<size_t>(xcb_get_property_value_length(wmClass.reply)));
        // "instance\0class\0": the class names the application.
        const size_t split = both.find('\0');
        std::string name = split == std::string::npos ? both : both.substr(split + 1);
        while (!name.empty() && name.back() == '\0') name.pop_back();
        return name.empty() ? "?" : name;
    }
};

std::string activeWindowClass() {
    return FrontAppPaste::X().activeWindowClass();
}

FrontAppPaste::FrontAppPaste(bool paste, std::function<void(const PasteResult&)> done)
    : paste_(paste), done_(std::move(done)) {}

FrontAppPaste::~FrontAppPaste() = default;

WaylandClipboard copyToWaylandClipboard(const QString& text) {
    if (!waylandSession()) {
        return WaylandClipboard::notWayland;
    }
    const QString program = QStandardPaths::findExecutable(QStringLiteral("wl-copy"));
    if (program.isEmpty() || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qCInfo(dictationLog(), "paste: no wl-copy on this Wayland session, the text is on the X clipboard only");
        return WaylandClipboard::unreachable;
    }
    // The text goes through the pipe, not the command line, where any process could read it.
    auto* copy = new QProcess;
    copy->setProgram(program);
    copy->setArguments({QStringLiteral("--type"), QStringLiteral("text/plain;charset=utf-8")});
    // Its serving process lives on after it: it must hold no pipe of ours.
    copy->setStandardOutputFile(QProcess::nullDevice());
    copy->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(copy, &QProcess::finished, copy, [copy](int status, QProcess::ExitStatus) {
        if (status != 0) qCWarning(dictationLog(), "paste: wl-copy ended with status %d", status);
        copy->deleteLater();
    });
    QObject::connect(copy, &QProcess::errorOccurred, copy, [copy](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qCWarning(dictationLog(), "paste: wl-copy did not start");
            copy->deleteLater();
        }
    });
    copy->start();
    copy->write(text.toUtf8());
    copy->closeWriteChannel();
    return WaylandClipboard::placed;
}

std::shared_ptr<FrontAppPaste> FrontAppPaste::start(const QString& text, bool paste,
                                                    std::function<void(const PasteResult&)> done) {
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    std::shared_ptr<FrontAppPaste> job(new FrontAppPaste(paste, std::move(done)));
    job->wayland_ = copyToWaylandClipboard(text);
    job->begin();
    return job;
}

void FrontAppPaste::begin() {
    if (!paste_) {
        finish(PasteOutcome::clipboardOnly);
        return;
    }
    x_ = std::make_unique<X>();
    if (!x_->canPostKeys()) {
        qCInfo(dictationLog(), "paste: no X server with XTest, text left on the clipboard");
        finish(PasteOutcome::notAllowed);
        return;
    }
    poll();
}

void FrontAppPaste::poll() {
    ++polls_;
    // Keys still held (the dictate combination after a push-to-talk release) would change what
    // Ctrl+V means; a grab (a hot key of ours while its key is down) would take the keys.
    const bool waiting = x_->modifiersDown() != 0 || x_->keyboardHeldElsewhere();
    if (waiting && waits_ < maxPolls) {
        ++waits_;
        QTimer::singleShot(pollMs, [self = shared_from_this()] { self->poll(); });
        return;
    }
    if (x_->keyboardHeldElsewhere()) {
        qCInfo(dictationLog(), "paste: another client holds the keyboard, text left on the clipboard");
        finish(PasteOutcome::secureInput);
        return;
    }
    if (x_->focusOutsideX()) {
        qCInfo(dictationLog(), "paste: no X window has the focus (a Wayland window is in front), text left on the "
                               "clipboard");
        finish(PasteOutcome::notAllowed);
        return;
    }
    QTimer::singleShot(settleMs, [self = shared_from_this()] { self->send(); });
}

void FrontAppPaste::send() {
    const std::optional<uint8_t> control = x_->keycodeOf(keysymControl);
    const std::optional<uint8_t> v = x_->keycodeOf(keysymV);
    // Both keys go down and up again, or nothing is sent: a key left down would stick.
    if (!control || !v || !x_->fakeKey(XCB_KEY_PRESS, *control)) {
        qCWarning(dictationLog(), "paste: Ctrl+V could not be sent, text left on the clipboard");
        finish(PasteOutcome::notAllowed);
        return;
    }
    if (!x_->fakeKey(XCB_KEY_PRESS, *v)) {
        x_->fakeKey(XCB_KEY_RELEASE, *control);
        qCWarning(dictationLog(), "paste: Ctrl+V could not be sent, text left on the clipboard");
        finish(PasteOutcome::notAllowed);
        return;
    }
    QTimer::singleShot(keyHoldMs, [self = shared_from_this(), control = *control, v = *v] {
        const bool vUp = self->x_->fakeKey(XCB_KEY_RELEASE, v);
        const bool controlUp = self->x_->fakeKey(XCB_KEY_RELEASE, control);
        if (!vUp || !controlUp) {
            qCWarning(dictationLog(), "paste: Ctrl+V could not be completed, text left on the clipboard");
            self->finish(PasteOutcome::notAllowed);
            return;
        }
        qCInfo(dictationLog(), "paste: Ctrl+V sent to %s after waiting %d ms for modifiers",
               self->x_->activeWindowClass().c_str(), self->waits_ * pollMs);
        self->finish(PasteOutcome::pasted);
    });
}

void FrontAppPaste::finish(PasteOutcome outcome) {
    finished_ = true;
    x_.reset();
    if (done_) {
        auto done = std::move(done_);
        done({outcome, waits_ * pollMs, wayland_});
    }
}

}  // namespace tovik
