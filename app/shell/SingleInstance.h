// One running application per user: the first launch holds a lock file in the user's private
// runtime folder and owns a name on the session bus; a second launch hands over to it (the first
// then opens its main window) and ends. The lock holds where the bus does not: another graphical
// or remote session of the same user has a bus of its own, and without a bus any claim succeeds.
#pragma once

#include "speech/runtime/platform/FileOps.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

namespace tovik {

class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.harloven.tovik.Application")
public:
    static constexpr const char* serviceName = "com.harloven.tovik";
    static constexpr const char* objectPath = "/com/harloven/tovik";

    static constexpr const char* lockFileName = "tovik.lock";

    explicit SingleInstance(QObject* parent = nullptr);
    // Takes the lock and the bus name and answers the hand-over calls. False when another
    // instance holds either.
    bool claim();
    // Gives up the bus name and the lock, so that a launch while this instance ends becomes the
    // running one rather than meet an instance that no longer answers. Nothing when not claimed.
    void release();
    // What the running instance made of a hand-over: it answered; none took it (no instance on
    // the bus, or one that let go of its name before it answered); or it stayed silent for all of
    // `answerWait`, and may still carry the hand-over out.
    enum class Answer { answered, gone, silent };
    // How long a hand-over waits for the running instance's answer, which comes at once unless the
    // instance is busy (its event loop held up).
    static constexpr std::chrono::seconds answerWait{25};
    // Claims, or hands over to the running instance; while an instance holds the claim but is gone
    // from the bus, as one on its way out is, tries again until it lets go or `patience` has
    // passed. A hand-over that met silence is not sent again.
    enum class Outcome { claimed, handedOver, noAnswer };
    Outcome claimOrHandOver(const std::function<Answer()>& handOver, std::chrono::milliseconds patience);
    // Asks the running instance to come forward.
    static Answer handOver();
    // Hands a hot-key action ("record", "dictate", "mark") to the running instance, for desktops
    // whose own shortcuts run `tovik --action NAME`.
    static Answer handOverAction(const QString& action);

public slots:
    // The hand-overs, answered at once: what they ask for is done afterwards, from the event loop,
    // so that a question it asks (a modal alert, with its own event loop) does not hold up the answer.
    void Reopen();
    void Action(const QString& name);

signals:
    void reopenRequested();
    void actionRequested(const QString& name);

private:
    std::optional<FileLock> lock_;
    bool named_ = false;
};

}  // namespace tovik
