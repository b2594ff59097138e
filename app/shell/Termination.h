// How the application ends without losing a recording: the quit question while recording,
// waiting for finalisations still running, the last work before the process ends (also at a
// signal or the end of the session), and a restart, refused while the application is busy.
#pragma once

#include <QObject>

namespace tovik {

class DictationHost;
class ShellContext;
class SummaryRequests;

class Termination : public QObject {
    Q_OBJECT
public:
    Termination(ShellContext& context, SummaryRequests& summaries, DictationHost& dictation, QObject* parent = nullptr);

    // The menu's quit: asks while recording, waits for finalisations, then ends the main loop.
    void quit();
    // Asks whether the application may end now: "now", "cancel" or "later" (it then ends by
    // itself once every finalisation has ended).
    enum class Reply { now, cancel, later };
    Reply shouldTerminate();
    // The last work before the process ends: a recording still open is stopped, converted and
    // its sidecar completed, synchronously. Runs once.
    void willTerminate();
    // A termination signal or the end of the session: the last work, then the end of the loop.
    void terminateAtOnce();
    // A new instance in place of this one, once nothing is busy.
    void restart();

signals:
    // The application ends now, before its last work: what runs in the background may stop.
    void ending();

public:

    // Stopped recordings whose finalisation has not ended.
    int finishing() const { return finishing_; }
    void beginFinishing();
    void endFinishing();
    // How often the wait to end looked, found a finalisation still running and went on waiting.
    int terminationDeferrals() const { return deferrals_; }
    // Busy for moving the library: recording, transcribing, summarising or finalising; for a
    // restart also dictating.
    bool busyForSync() const;
    bool busyForRestart() const;

private:
    void terminateWhenFinished();

    ShellContext& context_;
    SummaryRequests& summaries_;
    DictationHost& dictation_;
    int finishing_ = 0;
    int deferrals_ = 0;
    bool terminated_ = false;
    bool waiting_ = false;
};

}  // namespace tovik
