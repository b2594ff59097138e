#include "app/shell/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tovik {

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

bool SingleInstance::claim() {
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
    return true;
}

bool SingleInstance::handOver() {
    const auto call = QDBusMessage::createMethodCall(serviceName, objectPath, "com.harloven.tovik.Application", "Reopen");
    const auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::Reopen() { Q_EMIT reopenRequested(); }

}  // namespace tovik
