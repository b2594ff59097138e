#include "app/shell/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QEventLoop>

#include <cstdlib>
#include <thread>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tovik {

namespace {

// The user's private runtime folder: a folder of this user's that no one else may enter.
std::optional<std::filesystem::path> privateRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::nullopt;
    struct stat info {};
    if (::stat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 0077) != 0) {
        return std::nullopt;
    }
    return std::filesystem::path(runtime);
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

bool SingleInstance::claim() {
    if (const auto runtime = privateRuntimeFolder(); runtime && !lock_) {
        lock_ = FileLock::take(*runtime / lockFileName, true, false);
        if (!lock_) return false;
    }
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return true;  // no session bus: nothing to share a name on
    }
    const auto reply = bus.interface()->registerService(serviceName, QDBusConnectionInterface::DontQueueService,
                                                       QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        return false;
    }
    bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots);
    named_ = true;
    return true;
}

void SingleInstance::release() {
    if (named_) {
        auto bus = QDBusConnection::sessionBus();
        bus.unregisterObject(objectPath);
        bus.interface()->unregisterService(serviceName);
        named_ = false;
    }
    lock_.reset();
}

SingleInstance::Outcome SingleInstance::claimOrHandOver(const std::function<Answer()>& handOver,
                                                        std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (claim()) return Outcome::claimed;
        // An instance that ends answers no more; its call fails as soon as it lets go of the
        // bus. One that is there but busy answers late: its call waits for that.
        const Answer answer = handOver();
        if (answer == Answer::answered) return Outcome::handedOver;
        if (answer == Answer::silent || std::chrono::steady_clock::now() >= deadline) return Outcome::noAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

namespace {

// Sends one call to the running instance and waits for its answer, for `answerWait` at most or
// until the instance lets go of its name.
SingleInstance::Answer deliver(const QDBusMessage& call) {
    using Answer = SingleInstance::Answer;
    auto bus = QDBusConnection::sessionBus();
    // Watched from before the call, so that a name let go of while the call waits ends the wait.
    QDBusServiceWatcher watcher(SingleInstance::serviceName, bus, QDBusServiceWatcher::WatchForUnregistration);
    if (!bus.interface()->isServiceRegistered(SingleInstance::serviceName)) return Answer::gone;
    bool gone = false;
    QDBusPendingCallWatcher answer(
        bus.asyncCall(call, int(std::chrono::milliseconds(SingleInstance::answerWait).count())));
    QEventLoop wait;
    QObject::connect(&answer, &QDBusPendingCallWatcher::finished, &wait, &QEventLoop::quit);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &wait, [&] {
        gone = true;
        wait.quit();
    });
    if (!answer.isFinished()) wait.exec(QEventLoop::ExcludeUserInputEvents);
    if (gone || !answer.isFinished()) return Answer::gone;
    if (!answer.isError()) return Answer::answered;
    // No reply within the wait (QtDBus's own timeout) is silence; any other error says that no
    // instance took the call (none there, or one that let go of its object or left the bus).
    const QDBusError error = answer.error();
    const bool timedOut = error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
                          error.type() == QDBusError::TimedOut;
    return timedOut && bus.interface()->isServiceRegistered(SingleInstance::serviceName) ? Answer::silent
                                                                                         : Answer::gone;
}

}  // namespace

SingleInstance::Answer SingleInstance::handOver() {
    return deliver(QDBusMessage::createMethodCall(serviceName, objectPath, "com.harloven.tovik.Application", "Reopen"));
}

SingleInstance::Answer SingleInstance::handOverAction(const QString& action) {
    auto call = QDBusMessage::createMethodCall(serviceName, objectPath, "com.harloven.tovik.Application", "Action");
    call << action;
    return deliver(call);
}

void SingleInstance::Reopen() {
    QMetaObject::invokeMethod(this, &SingleInstance::reopenRequested, Qt::QueuedConnection);
}

void SingleInstance::Action(const QString& name) {
    QMetaObject::invokeMethod(this, [this, name] { Q_EMIT actionRequested(name); }, Qt::QueuedConnection);
}

}  // namespace tovik

#include "moc_SingleInstance.cpp"
