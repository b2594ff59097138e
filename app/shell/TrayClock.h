// The clock beside the tray icon, shown in the tooltip and the menu's clock line: it ticks twice
// a second while a recording or a dictation runs (a dictation's last half minute blinks), and
// the paste hint stands in its place for three seconds after a dictation could not be pasted.
#pragma once

#include "app/presentation/StatusClock.h"

#include <QObject>

#include <optional>

class QTimer;

namespace tovik {

class ShellContext;
struct StatusMenuInputs;

class TrayClock : public QObject {
    Q_OBJECT
public:
    explicit TrayClock(ShellContext& context, QObject* parent = nullptr);

    // Dictation's share of the icon, the clock and the menu: a capture exists, since when it
    // listens, and whether its speech is being recognised. Dictation reports it here.
    struct Dictation {
        bool capturing = false;
        bool recognising = false;
        std::optional<StatusTime> since;
    };
    void setDictationState(bool capturing, std::optional<StatusTime> listeningSince, bool recognising);
    const Dictation& dictation() const { return dictation_; }

    // A dictation's text could not be pasted: " Ctrl+V" shows for three seconds, a clock first.
    void showPasteHint();
    // Runs 3.05 s after a hint was set; only the hint with this deadline is cleared.
    void pasteHintExpiryCheck(StatusTime deadline);
    std::optional<StatusTime> pasteHintUntil() const { return pasteHintUntil_; }

    // The title for the refresh's inputs; an expired hint is forgotten, here and in `in`.
    void update(StatusMenuInputs& in);
    // Ticks while recording or while the title shows a clock.
    void follow(bool recording);
    const StatusTitle& statusTitle() const { return title_; }
    bool running() const;

private:
    ShellContext& context_;
    QTimer* timer_;
    StatusTitle title_;
    std::optional<StatusTime> pasteHintUntil_;
    Dictation dictation_;
};

}  // namespace tovik
