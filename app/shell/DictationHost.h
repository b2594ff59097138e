// Dictation as the application runs it: the dictation controller made with the application's
// alerts, tray refresh, player, warm-up and recogniser; its keys through the hot keys, its clock,
// waveform and paste hint in the tray; and the paste access the tray and the settings offer.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace tovik {

class Dictation;
class HotKeyBindings;
class ShellContext;
class SpeechModels;
class TrayClock;

class DictationHost : public QObject {
    Q_OBJECT
public:
    // `restart` restarts the application (a second request for paste access offers it).
    DictationHost(ShellContext& context, HotKeyBindings& hotKeys, TrayClock& clock, SpeechModels& speechModels,
                  std::function<void()> restart, QObject* parent = nullptr);
    ~DictationHost() override;

    Dictation& controller() const { return *dictation_; }
    // A dictation captures or is being recognised.
    bool busy() const;

    // Synthetic key presses need no permission here, only an X display with XTest: what a
    // second request can still offer is a restart, for a display that gained it.
    void askForPasteAccess();
    bool pasteAccessRequested() const { return pasteAccessRequested_; }

private:
    ShellContext& context_;
    std::unique_ptr<Dictation> dictation_;
    std::function<void()> restart_;
    bool pasteAccessRequested_ = false;
};

}  // namespace tovik
