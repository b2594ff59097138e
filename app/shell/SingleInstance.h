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
    // Claims, or hands over to the running instance (`handOver` answers whether it did); while an
    // instance holds the claim without answering, as one does on its way out, tries again until
    // it lets go or `patience` has passed. True when this one claimed.
    enum class Outcome { claimed, handedOver, noAnswer };
    Outcome claimOrHandOver(const std::function<bool()>& handOver, std::chrono::milliseconds patience);
    // Asks the running instance to come forward. False when none answered.
    static bool handOver();
    // Hands a hot-key action ("record", "dictate", "mark") to the running instance, for desktops
    // whose own shortcuts run `tovik --action NAME`. False when none answered.
    static bool handOverAction(const QString& action);

public slots:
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
