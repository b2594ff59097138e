// What the hot keys need of dictation, which lives beside them in the shell: set by the
// dictation's host once dictation exists; empty functions mean there is none and the dictate key
// does nothing.
#pragma once

#include <QString>

#include <functional>

namespace tovik {

struct DictationControls {
    std::function<bool()> isCapturing;              // a dictation capture exists
    std::function<bool()> isBusy;                   // a dictation is being recognised
    std::function<void()> start;                    // start a dictation (its own checks)
    std::function<void(const QString& reason)> finish;  // end it and paste; reason for the log: "Return", "Enter", "hotkey", "key released"
    std::function<void()> cancel;                   // Escape
};

}  // namespace tovik
