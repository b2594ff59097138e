#include "app/shell/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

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

SingleInstance::Outcome SingleInstance::claimOrHandOver(const std::function<bool()>& handOver,
                                                        std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (claim()) return Outcome::claimed;
        // An instance that ends answers no more; its call fails as soon as it lets go of the
        // bus, or after the call's own wait.
        if (handOver()) return Outcome::handedOver;
        if (std::chrono::steady_clock::now() >= deadline) return Outcome::noAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool SingleInstance::handOver() {
    const auto call = QDBusMessage::createMethodCall(serviceName, objectPath, "com.harloven.tovik.Application", "Reopen");
    const auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool SingleInstance::handOverAction(const QString& action) {
    auto call = QDBusMessage::createMethodCall(serviceName, objectPath, "com.harloven.tovik.Application", "Action");
    call << action;
    const auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::Reopen() { Q_EMIT reopenRequested(); }

void SingleInstance::Action(const QString& name) { Q_EMIT actionRequested(name); }

}  // namespace tovik

#include "moc_SingleInstance.cpp"
