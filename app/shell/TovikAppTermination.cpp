// Quitting and termination: the quit question while recording, waiting for finalisations, and
// the last work before the process ends.
#include "app/shell/TovikApp.h"

#include "playback/NowPlayingController.h"
#include "playback/SharedPlayer.h"

#include "app/strings/StringTable.h"

#include <QCoreApplication>
#include <QTimer>

namespace tovik {

// Ends the application without losing a recording that is still being finished. The finishing_
// counter holds the end back: each beginFinishing needs one endFinishing, and a timer polls until
// the count is zero. quit asks shouldTerminate, which either allows an immediate end, cancels, or
// starts that wait. Both routes come together in terminateAtOnce, which does the last work in
// willTerminate before it leaves the event loop.
void TovikApp::beginFinishing() {
    ++finishing_;
    Q_EMIT stateChanged();
}

void TovikApp::endFinishing() {
    --finishing_;
    Q_EMIT stateChanged();
}

TovikApp::TerminateReply TovikApp::shouldTerminate() {
    auto& recording = *services_.recording;
    if (recording.isRecording()) {
        const int answer = ask({localizedText("quit.recording.title", "Tovik neemt op"),
                                localizedText("quit.recording.text",
                                              "Stop je Tovik nu, dan stopt ook de opname. Tovik bewaart hem eerst "
                                              "en stopt daarna."),
                                {localizedText("quit.recording.stop", "Stop opname en Tovik"),
                                 localizedText("button.cancel", "Annuleer")}});
        // The recording can stop by itself while the question is open. There is then nothing left
        // to stop, and the quit is cancelled even if the first button was chosen.
        if (answer != 0 || !recording.isRecording()) {
            return TerminateReply::cancel;
        }
        // Counted before the stop is requested, so the poll below cannot find zero and end the
        // process before the recording is finished.
        beginFinishing();
        QPointer<TovikApp> self(this);
        recording.stopRecording([self] {
            if (self) {
                self->endFinishing();
            }
        });
        refreshTray();
        terminateWhenFinished();
        return TerminateReply::later;
    }
    if (finishing_ <= 0) {
        return TerminateReply::now;
    }
    terminateWhenFinished();
    return TerminateReply::later;
}

void TovikApp::quit() {
    // Once the wait has begun, a further quit would repeat the question or start a second poll, so
    // it is ignored.
    if (waitingToTerminate_) {
        return;
    }
    if (shouldTerminate() == TerminateReply::now) {
        terminateAtOnce();
    }
}

void TovikApp::terminateWhenFinished() {
    waitingToTerminate_ = true;
    auto* poll = new QTimer(this);
    poll->setInterval(200);
    connect(poll, &QTimer::timeout, this, [this, poll] {
        // Looks again every 200 ms. A finalisation of one second thus defers the end about five
        // times, and each deferral is counted.
        if (finishing_ > 0) {
            ++terminationDeferrals_;
            return;
        }
        poll->stop();
        poll->deleteLater();
        terminateAtOnce();
    });
    poll->start();
}

void TovikApp::willTerminate() {
    // The last work is done once, however many routes lead here.
    if (terminated_) {
        return;
    }
    terminated_ = true;
    if (applicationNowPlaying()) {
        sharedPlayer().savePosition();
    }
    services_.recording->stopForTermination();
}

void TovikApp::terminateAtOnce() {
    willTerminate();
    QCoreApplication::exit(0);
}

}  // namespace tovik
