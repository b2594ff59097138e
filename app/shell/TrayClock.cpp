#include "app/shell/TrayClock.h"

#include "app/presentation/StatusMenu.h"
#include "app/shell/ShellContext.h"

#include <QTimer>

namespace tovik {

TrayClock::TrayClock(ShellContext& context, QObject* parent)
    : QObject(parent), context_(context), timer_(new QTimer(this)) {
    // Twice a second, so that a dictation's last half minute blinks.
    timer_->setInterval(500);
    connect(timer_, &QTimer::timeout, this, [this] { context_.refreshTray(); });
}

void TrayClock::setDictationState(bool capturing, std::optional<StatusTime> listeningSince, bool recognising) {
    dictation_.capturing = capturing;
    dictation_.since = capturing ? listeningSince : std::nullopt;
    dictation_.recognising = recognising;
    context_.refreshTray();
}

void TrayClock::showPasteHint() {
    const StatusTime deadline = context_.services().now() + pasteHintDuration;
    pasteHintUntil_ = deadline;
    context_.refreshTray();
    // A precise timer: a coarse one may fire up to 5 % early, before the deadline, and the hint
    // would then stay beside the icon.
    QTimer::singleShot(pasteHintCheckDelay, Qt::PreciseTimer, this,
                       [this, deadline] { pasteHintExpiryCheck(deadline); });
}

void TrayClock::pasteHintExpiryCheck(StatusTime deadline) {
    // A newer hint has its own check.
    if (pasteHintUntil_ == deadline) {
        context_.refreshTray();
    }
}

void TrayClock::update(StatusMenuInputs& in) {
    title_ = tovik::statusTitle(in.recording ? in.recordingStarted : std::nullopt,
                                in.dictating ? in.dictationStart : std::nullopt, in.pasteHintUntil, in.now);
    if (title_.pasteHintExpired) {
        pasteHintUntil_.reset();
        in.pasteHintUntil.reset();
    }
}

void TrayClock::follow(bool recording) {
    const bool ticking = recording || title_.clock;
    if (ticking != timer_->isActive()) {
        ticking ? timer_->start() : timer_->stop();
    }
}

bool TrayClock::running() const { return timer_->isActive(); }

}  // namespace tovik

#include "moc_TrayClock.cpp"
