#include "app/capture/IdleSleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

namespace tovik {

namespace {

const char* const connectionName = "tovik-idle-sleep";

}  // namespace

IdleSleepInhibitor::IdleSleepInhibitor(const std::string& who, const std::string& why) {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName);
    if (!bus.isConnected()) {
        // Forget the failed connection, so that the next recording asks again.
        QDBusConnection::disconnectFromBus(connectionName);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "Inhibit");
    call << QString("idle:sleep") << QString::fromStdString(who) << QString::fromStdString(why) << QString("block");
    QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return;
    }
    QDBusUnixFileDescriptor lock = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (lock.isValid()) {
        // The message's copy closes with it; the lock lasts as long as our own descriptor.
        descriptor_ = ::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    }
}

IdleSleepInhibitor::~IdleSleepInhibitor() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

}  // namespace tovik
