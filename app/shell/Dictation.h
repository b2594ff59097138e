// Dictation: the microphone into memory until the user ends it, the words recognised on this
// computer, and the text with a space after it pasted where the cursor is (or left on the
// clipboard). Main thread only; the capture's start and the recognition run elsewhere and come
// back to it, and each step checks that its dictation is still the one running.
#pragma once

#include "app/shell/Alert.h"
#include "app/shell/FrontAppPaste.h"
#include "app/threads/TaskPool.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace tovik {

class DictationCapture;

class Dictation : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    struct Services {
        // Shows a modal alert (the presenter brings the application forward first).
        std::function<int(const Alert&)> alert = [](const Alert&) { return 0; };
        // After every change of the state: the tray's menu, icon and tooltip follow it.
        std::function<void()> refresh = [] {};
        std::function<void()> beep = [] {};
        // A named system sound ("Funk").
        std::function<void(const std::string&)> playSound = [](const std::string&) {};
        // Pauses the shared player with the reason dictationStarted.
        std::function<void()> pausePlayer = [] {};
        // The text that says why the recogniser's files are missing, or none when they are all there.
        std::function<std::optional<std::string>()> missingModels = [] { return std::nullopt; };
        // Whether the microphone may be used; runs off the main thread.
        std::function<bool()> microphoneAllowed = [] { return true; };
        std::function<std::unique_ptr<DictationCapture>()> makeCapture;
        // Recognises mono samples at their rate; runs off the main thread; throws MessageError.
        std::function<std::string(std::vector<float>, double)> transcribe;
        // Loads the recogniser ahead of the first recognition.
        std::function<void()> warmUp = [] {};
        // Puts the text on the clipboard and pastes it when asked; `done` runs on the main thread.
        std::function<void(const QString&, bool paste, std::function<void(const PasteResult&)> done)> deliver;
        // The name of the application in front, for the log.
        std::function<std::string()> frontApplication;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        // How long a dictation may listen before it ends by itself, its text left on the clipboard.
        std::chrono::milliseconds limit{300'000};
    };

    // Too little audio to recognise, and the level at or below which it counts as silence.
    static constexpr double minimumSeconds = 0.3;
    static constexpr float silentPeak = 0.0001f;
    static constexpr std::chrono::milliseconds pasteHintDuration{3000};

    explicit Dictation(Services services, QObject* parent = nullptr);
    ~Dictation() override;

    // The dictate key pressed or the menu's row while idle.
    void start();
    // Ends the dictation and delivers its text, pasting it when `paste` is true.
    void finishDictation(bool paste);
    // The keys and rows that end a dictation with pasting; `reason` names them in the log
    // ("Return", "Enter", …).
    void finish(const QString& reason);
    // Escape: the audio is thrown away.
    void cancel();
    // The menu's dictate row: ends a running dictation with pasting, else starts one.
    void dictateFromMenu();

    // A dictation runs (from the start request until it ends), and it listens.
    bool isCapturing() const { return capture_ != nullptr; }
    bool isListening() const { return listeningSince_.has_value(); }
    // Its text is being recognised; no new dictation can start.
    bool isBusy() const { return busy_; }
    // For the tray: a dictation listens (the waveform), and until when the paste hint shows.
    bool dictating() const { return isCapturing(); }
    std::optional<Clock::time_point> listeningSince() const { return listeningSince_; }
    std::optional<Clock::time_point> pasteHintUntil() const { return pasteHintUntil_; }
    bool pasteHintShowing() const { return pasteHintUntil_ && services_.now() < *pasteHintUntil_; }
    std::optional<PasteOutcome> lastOutcome() const { return lastOutcome_; }
    // Where the last text went on a Wayland session; the paste hint says when it is on the X
    // clipboard only.
    WaylandClipboard lastWaylandClipboard() const { return lastWayland_; }
    const DictationCapture* capture() const { return capture_.get(); }
    // Capture starts whose result has not come back yet (also of dictations ended meanwhile).
    int startsPending() const { return startsPending_; }
    // The last alert a dictation showed.
    const std::optional<Alert>& lastAlert() const { return lastAlert_; }

    // Registers (true) or drops (false) the keys that end a dictation: Return, keypad Enter and
    // Escape without modifiers. Called when listening starts and when the dictation ends.
    std::function<void(bool)> stopKeys;
    // Shows the hint " Ctrl+V" beside the tray icon for three seconds.
    std::function<void()> onPasteHint;

signals:
    void stateChanged();

private:
    struct Captured {
        std::vector<float> samples;
        double rate = 0;
        std::string micName;
    };
    void listen(const std::shared_ptr<DictationCapture>& capture);
    void startFailed(const std::shared_ptr<DictationCapture>& capture, const std::string& text);
    std::optional<Captured> stopCapture();
    void recognize(std::vector<float> samples, double rate, bool paste);
    void deliver(const std::string& text, bool paste);
    void showPasteHint();
    void changed();
    void alert(Alert alert);

    Services services_;
    std::shared_ptr<DictationCapture> capture_;
    bool busy_ = false;
    int startsPending_ = 0;
    std::optional<Clock::time_point> listeningSince_;
    std::unique_ptr<QTimer> limitTimer_;
    std::optional<Clock::time_point> pasteHintUntil_;
    std::optional<PasteOutcome> lastOutcome_;
    WaylandClipboard lastWayland_ = WaylandClipboard::notWayland;
    std::optional<Alert> lastAlert_;
    std::shared_ptr<FrontAppPaste> pasting_;
    // The capture's start, the microphone check and the recognition; one of each at a time.
    TaskPool pool_{"tovik.dictation", 2};  // last: its work ends before the rest goes
};

}  // namespace tovik
