// The tray icon's picture and the reel animation, the paste hint, and dictation's state as the
// icon and the clock read it.
#include "app/shell/TovikApp.h"

#include <QSystemTrayIcon>
#include <QTimer>

namespace tovik {

void TovikApp::showStatusIcon(StatusIconKind kind) {
    if (!trayIcon_) {
        return;
    }
    const bool dark = darkPanel();
    const bool turned = kind == StatusIconKind::recording && iconAngle_ != reelAngle_;
    if (iconKind_ == kind && !turned && iconDark_ == dark) {
        return;
    }
    trayIcon_->setIcon(statusIcon(kind, reelAngle_));
    iconKind_ = kind;
    iconAngle_ = reelAngle_;
    iconDark_ = dark;
}

void TovikApp::setReelAnimating(bool animating) {
    if (!reelTimer_ || animating == reelTimer_->isActive()) {
        return;
    }
    animating ? reelTimer_->start() : reelTimer_->stop();
}

bool TovikApp::reelAnimating() const { return reelTimer_ && reelTimer_->isActive(); }

void TovikApp::advanceReel() {
    reelAngle_ -= reelStep;
    // A dictation keeps its waveform; the reel goes on turning underneath.
    if (!dictating_) {
        showStatusIcon(StatusIconKind::recording);
    }
}

void TovikApp::showPasteHint() {
    const StatusTime deadline = services_.now() + pasteHintDuration;
    pasteHintUntil_ = deadline;
    updateStatusTitle();
    // A precise timer: a coarse one may fire up to 5 % early, before the deadline, and the hint
    // would then stay beside the icon.
    QTimer::singleShot(pasteHintCheckDelay, Qt::PreciseTimer, this,
                       [this, deadline] { pasteHintExpiryCheck(deadline); });
}

void TovikApp::pasteHintExpiryCheck(StatusTime deadline) {
    // A newer hint has its own check.
    if (pasteHintUntil_ == deadline) {
        updateStatusTitle();
    }
}

void TovikApp::setDictationState(bool capturing, std::optional<StatusTime> listeningSince, bool recognising) {
    dictating_ = capturing;
    dictationStart_ = capturing ? listeningSince : std::nullopt;
    dictationBusy_ = recognising;
    refreshStatusMenu();
}

}  // namespace tovik
