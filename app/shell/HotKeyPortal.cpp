#include "app/shell/HotKeyPortal.h"

#include "app/presentation/ShortcutModel.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// One entry of the portal's shortcut lists: a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace tovik {
namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const char* const responseSlots[] = {SLOT(sessionCreated(uint, QVariantMap)), SLOT(shortcutsBound(uint, QVariantMap))};
const char* const activatedSlot = SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap));
const char* const deactivatedSlot = SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap));
const char* const closedSlot = SLOT(sessionClosed(QVariantMap));

}  // namespace

QString portalTrigger(int64_t keyCode, int64_t modifiers) {
    QString trigger;
    if (modifiers & Shortcut::control) trigger += "CTRL+";
    if (modifiers & Shortcut::option) trigger += "ALT+";
    if (modifiers & Shortcut::shift) trigger += "SHIFT+";
    if (modifiers & Shortcut::command) trigger += "LOGO+";
    // The named keys by their XKB names; a function key as "F13"; any other by its character.
    static constexpr std::array<std::pair<int64_t, const char*>, 14> named{{
        {49, "space"}, {36, "Return"}, {48, "Tab"}, {51, "BackSpace"}, {117, "Delete"}, {53, "Escape"},
        {123, "Left"}, {124, "Right"}, {126, "Up"}, {125, "Down"}, {115, "Home"}, {119, "End"},
        {116, "Prior"}, {121, "Next"},
    }};
    for (const auto& [number, name] : named) {
        if (number == keyCode) return trigger + name;
    }
    const QString key = QString::fromStdString(keyName(keyCode));
    const bool functionKey = key.size() > 1 && key.startsWith('F');
    return trigger + (functionKey ? key : key.toLower());
}

HotKeyPortal::HotKeyPortal(QDBusConnection bus, QObject* parent, Deadlines deadlines)
    : QObject(parent), bus_(std::move(bus)), deadlines_(deadlines), responseDeadline_(new QTimer(this)) {
    // A portal back end that hangs answers the call but never the request: without this the
    // keys would stay "binding" for good, dead and unexplained.
    responseDeadline_->setSingleShot(true);
    connect(responseDeadline_, &QTimer::timeout, this, [this] { fail(); });
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    auto* watcher = new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (state_ == State::binding || state_ == State::bound) {
            session_.clear();  // gone with the portal: nothing to close
            fail();
        }
    });
}

HotKeyPortal::~HotKeyPortal() {
    if (!session_.isEmpty()) {
        bus_.asyncCall(QDBusMessage::createMethodCall(service, session_, sessionInterface, "Close"));
    }
}

QString HotKeyPortal::requestPath(const QString& token) const {
    QString sender = bus_.baseService().mid(1);
    sender.replace('.', '_');
    return desktopPath + "/request/" + sender + "/" + token;
}

void HotKeyPortal::forgetRequest() {
    responseDeadline_->stop();
    for (const char* slot : responseSlots) {
        bus_.disconnect(service, pendingRequest_, requestInterface, "Response", this, slot);
    }
    pendingRequest_.clear();
}

bool HotKeyPortal::expectResponse(const QString& token, const char* slot, std::chrono::milliseconds deadline) {
    if (!pendingRequest_.isEmpty()) forgetRequest();
    pendingRequest_ = requestPath(token);
    if (!bus_.connect(service, pendingRequest_, requestInterface, "Response", this, slot)) return false;
    responseDeadline_->start(deadline);
    return true;
}

void HotKeyPortal::bind(std::vector<Shortcut> shortcuts) {
    shortcuts_ = std::move(shortcuts);
    state_ = State::binding;
    if (!bus_.isConnected()) {
        fail();
        return;
    }
    // Found at run time, never assumed: a desktop portal without global shortcuts has no version.
    auto call = QDBusMessage::createMethodCall(service, desktopPath, "org.freedesktop.DBus.Properties", "Get");
    call << shortcutsInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        if (finished->isError()) {
            fail();
            return;
        }
        createSession();
    });
}

void HotKeyPortal::createSession() {
    const QString token = QStringLiteral("tovik%1").arg(++tokens_);
    if (!expectResponse(token, SLOT(sessionCreated(uint, QVariantMap)), deadlines_.session)) {
        fail();
        return;
    }
    auto call = QDBusMessage::createMethodCall(service, desktopPath, shortcutsInterface, "CreateSession");
    call << QVariantMap{{"handle_token", token}, {"session_handle_token", token}};
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        if (finished->isError()) fail();
    });
}

void HotKeyPortal::sessionCreated(uint response, const QVariantMap& results) {
    const QVariant handle = results.value("session_handle");
    session_ = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
    if (response != 0 || session_.isEmpty()) {
        fail();
        return;
    }
    bus_.connect(service, session_, sessionInterface, "Closed", this, closedSlot);
    bus_.connect(service, desktopPath, shortcutsInterface, "Activated", this, activatedSlot);
    bus_.connect(service, desktopPath, shortcutsInterface, "Deactivated", this, deactivatedSlot);

    const QString token = QStringLiteral("tovik%1").arg(++tokens_);
    if (!expectResponse(token, SLOT(shortcutsBound(uint, QVariantMap)), deadlines_.bind)) {
        fail();
        return;
    }
    QList<PortalShortcut> list;
    for (const auto& shortcut : shortcuts_) {
        list.push_back({shortcut.id,
                        {{"description", shortcut.description}, {"preferred_trigger", shortcut.preferredTrigger}}});
    }
    auto call = QDBusMessage::createMethodCall(service, desktopPath, shortcutsInterface, "BindShortcuts");
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(list) << QString()
         << QVariantMap{{"handle_token", token}};
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        if (finished->isError()) fail();
    });
}

void HotKeyPortal::shortcutsBound(uint response, const QVariantMap& results) {
    if (response != 0) {
        fail();
        return;
    }
    triggers_.clear();
    bool anyBound = false;
    const auto argument = results.value("shortcuts").value<QDBusArgument>();
    for (const auto& shortcut : qdbus_cast<QList<PortalShortcut>>(argument)) {
        const bool asked = std::any_of(shortcuts_.begin(), shortcuts_.end(),
                                       [&](const Shortcut& wanted) { return wanted.id == shortcut.id; });
        anyBound = anyBound || asked;
        const QString trigger = shortcut.properties.value("trigger_description").toString();
        if (asked && !trigger.isEmpty()) triggers_[shortcut.id] = trigger;
    }
    // A portal whose back end cannot bind (KDE's outside Plasma) answers success with an empty
    // list: no key works, so it is no portal at all.
    if (!anyBound) {
        fail();
        return;
    }
    forgetRequest();
    state_ = State::bound;
    Q_EMIT bound();
}

void HotKeyPortal::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
    if (state_ == State::bound && session.path() == session_) Q_EMIT activated(id);
}

void HotKeyPortal::onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
    if (state_ == State::bound && session.path() == session_) Q_EMIT deactivated(id);
}

void HotKeyPortal::sessionClosed(const QVariantMap&) {
    session_.clear();  // the desktop closed it already
    fail();
}

void HotKeyPortal::disconnectSignals() {
    if (!pendingRequest_.isEmpty()) forgetRequest();
    bus_.disconnect(service, desktopPath, shortcutsInterface, "Activated", this, activatedSlot);
    bus_.disconnect(service, desktopPath, shortcutsInterface, "Deactivated", this, deactivatedSlot);
}

void HotKeyPortal::fail() {
    if (state_ == State::unavailable) return;
    disconnectSignals();
    if (!session_.isEmpty()) {
        bus_.disconnect(service, session_, sessionInterface, "Closed", this, closedSlot);
        bus_.asyncCall(QDBusMessage::createMethodCall(service, session_, sessionInterface, "Close"));
        session_.clear();
    }
    triggers_.clear();
    state_ = State::unavailable;
    Q_EMIT unavailable();
}

}  // namespace tovik

#include "moc_HotKeyPortal.cpp"
