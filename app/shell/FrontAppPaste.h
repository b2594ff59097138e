// The last step of a dictation: the text goes on the clipboard (on a Wayland session on the
// Wayland one too) and, when asked and when the X server lets us, a synthetic Ctrl+V types it
// into the window that has the focus.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace tovik {

enum class PasteOutcome {
    pasted,         // Ctrl+V was sent
    clipboardOnly,  // the caller did not ask for pasting
    notAllowed,     // no keys can reach the window in front (no XTest, a Wayland window, a failed send)
    secureInput,    // another client holds the keyboard
};

// The outcome's name, as the log prints it.
const char* pasteOutcomeName(PasteOutcome outcome);

// Where the text went on a Wayland session, whose own clipboard the X clipboard reaches only
// while an X window has the focus (as wlroots compositors do it).
enum class WaylandClipboard {
    notWayland,   // an X session: the X clipboard is the clipboard
    placed,       // also handed to the Wayland clipboard (wl-copy, found at run time)
    unreachable,  // a Wayland session, but nothing here reaches its clipboard: the text is on X's only
};

// Puts the text also on the Wayland clipboard where the session is a Wayland one and wl-copy
// is installed; the copy serves the text from a process of its own, so nothing waits for it.
WaylandClipboard copyToWaylandClipboard(const QString& text);

struct PasteResult {
    PasteOutcome outcome = PasteOutcome::clipboardOnly;
    int waitedMs = 0;  // the wait for modifier keys to be let go
    WaylandClipboard wayland = WaylandClipboard::notWayland;
};

// The WM_CLASS of the active window (its class part), "?" when there is none.
std::string activeWindowClass();

// One paste, run on the main thread's event loop: its waits are timers, never a blocked thread.
// In every outcome the text is left on the clipboard.
class FrontAppPaste : public std::enable_shared_from_this<FrontAppPaste> {
public:
    // How often and how long the modifier keys are waited for.
    static constexpr int pollMs = 50;
    static constexpr int maxPolls = 40;

    // Starts a paste; `done` runs on the main thread once it has ended. Main thread only, with a
    // QGuiApplication.
    static std::shared_ptr<FrontAppPaste> start(const QString& text, bool paste,
                                                std::function<void(const PasteResult&)> done);
    ~FrontAppPaste();

    // Modifier polls made so far.
    int polls() const { return polls_; }
    bool finished() const { return finished_; }

private:
    struct X;
    friend std::string activeWindowClass();
    FrontAppPaste(bool paste, std::function<void(const PasteResult&)> done);
    void begin();
    void poll();
    void send();
    void finish(PasteOutcome outcome);

    bool paste_;
    std::function<void(const PasteResult&)> done_;
    std::unique_ptr<X> x_;
    int polls_ = 0;
    int waits_ = 0;
    WaylandClipboard wayland_ = WaylandClipboard::notWayland;
    bool finished_ = false;
};

}  // namespace tovik
