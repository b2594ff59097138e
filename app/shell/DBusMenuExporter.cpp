#include "app/shell/DBusMenuExporter.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

#include <functional>
#include <optional>

namespace {

// An item's properties by its id: (ia{sv}).
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItems = QList<DBusMenuItem>;

// The names of an item's properties that went back to their defaults: (ias).
struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// An item with its children, each in a variant: (ia{sv}av).
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// One event of a group: (isvu).
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEvents = QList<DBusMenuEvent>;

// A key hint: each combination as its modifiers' names and the key's, "Control", "Alt", "Shift",
// "Super", then for example "R" (aas).
using DBusMenuShortcut = QList<QStringList>;

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& keys) {
    argument.beginStructure();
    argument << keys.id << keys.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& keys) {
    argument.beginStructure();
    argument >> keys.id >> keys.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item);

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(DBusMenuItem)
Q_DECLARE_METATYPE(DBusMenuItemKeys)
Q_DECLARE_METATYPE(DBusMenuLayoutItem)
Q_DECLARE_METATYPE(DBusMenuEvent)

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children) argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    item.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children.push_back(qdbus_cast<DBusMenuLayoutItem>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

// How long a host's "closed" waits before the menu reports it: hosts send it before the "clicked"
// of the row that closed the menu, and the row's action must still find what the menu showed (the
// done line, which goes when the menu closes).
constexpr int closeDelayMs = 300;

// A label as the protocol writes it: '_' marks the mnemonic ('__' is an underscore), where the
// toolkit's text uses '&'.
QString protocolLabel(const QString& text) {
    QString label;
    label.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c == '&' && at + 1 < text.size()) {
            label += text[++at] == '&' ? QStringLiteral("&") : QStringLiteral("_") + text[at];
        } else if (c == '_') {
            label += QStringLiteral("__");
        } else {
            label += c;
        }
    }
    return label;
}

// "Ctrl+Alt+Super+R" as the protocol's combination; none for a text that names no key this way
// (a desktop portal's own wording of its trigger, say).
std::optional<QStringList> shortcutKeys(const QString& hint) {
    const QStringList parts = hint.trimmed().split('+');
    if (parts.size() < 1 || parts.back().isEmpty()) return std::nullopt;
    QStringList keys;
    for (qsizetype at = 0; at + 1 < parts.size(); ++at) {
        const QString name = parts[at].trimmed().toLower();
        if (name == "ctrl" || name == "control") {
            keys << QStringLiteral("Control");
        } else if (name == "alt") {
            keys << QStringLiteral("Alt");
        } else if (name == "shift") {
            keys << QStringLiteral("Shift");
        } else if (name == "super" || name == "meta" || name == "logo") {
            keys << QStringLiteral("Super");
        } else {
            return std::nullopt;
        }
    }
    const QString key = parts.back().trimmed();
    keys << (key.size() == 1 ? key.toUpper() : key);
    return keys;
}

}  // namespace

namespace tovik {

// com.canonical.dbusmenu as the host reads it.
class DBusMenuAdaptor : public QDBusAbstractAdaptor, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuAdaptor(DBusMenuExporter* menu) : QDBusAbstractAdaptor(menu), menu_(menu) {}

    uint version() const { return 3; }
    QString textDirection() const {
        return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    void propertiesChanged(const DBusMenuItems& updated, const DBusMenuItemKeysList& removed) {
        Q_EMIT ItemsPropertiesUpdated(updated, removed);
    }
    void layoutChanged(uint revision, int parent) { Q_EMIT LayoutUpdated(revision, parent); }

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, DBusMenuLayoutItem& layout) {
        if (!menu_->knows(parentId)) {
            unknown(parentId);
            return 0;
        }
        // The host reads the rows as they are now: a change waiting to go out is in this answer.
        menu_->flush();
        layout = layoutOf(parentId, recursionDepth, propertyNames);
        return menu_->revision();
    }
    DBusMenuItems GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
        menu_->flush();
        DBusMenuItems items;
        const auto add = [&](int id) {
            if (menu_->knows(id)) items.push_back({id, read(id, propertyNames)});
        };
        if (ids.isEmpty()) {
            // No ids: every item of the menu.
            const std::function<void(int)> walk = [&](int id) {
                add(id);
                if (QMenu* menu = menu_->menuOf(id)) {
                    for (QAction* action : menu->actions()) walk(menu_->idOf(action));
                }
            };
            walk(0);
        }
        for (const int id : ids) add(id);
        return items;
    }
    QDBusVariant GetProperty(int id, const QString& name) {
        if (!menu_->knows(id)) {
            unknown(id);
            return {};
        }
        return QDBusVariant(read(id, {name}).value(name));
    }
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        if (!menu_->handleEvent(id, eventId)) unknown(id);
    }
    QList<int> EventGroup(const DBusMenuEvents& events) {
        QList<int> errors;
        for (const DBusMenuEvent& event : events) {
            if (!menu_->handleEvent(event.id, event.eventId)) errors.push_back(event.id);
        }
        if (!events.isEmpty() && errors.size() == events.size()) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no item of these ids"));
        }
        return errors;
    }
    bool AboutToShow(int id) {
        if (!menu_->knows(id)) {
            unknown(id);
            return false;
        }
        return menu_->aboutToShow(id);
    }
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        QList<int> updatesNeeded;
        for (const int id : ids) {
            if (!menu_->knows(id)) {
                idErrors.push_back(id);
            } else if (menu_->aboutToShow(id)) {
                updatesNeeded.push_back(id);
            }
        }
        return updatesNeeded;
    }

Q_SIGNALS:
    void ItemsPropertiesUpdated(const DBusMenuItems& updatedProps, const DBusMenuItemKeysList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    void unknown(int id) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no item %1 in the menu").arg(id));
    }
    // The properties the host asked for (all for none named); what the host now knows of the item.
    QVariantMap read(int id, const QStringList& names) {
        QVariantMap all = menu_->properties(id);
        menu_->sent(id, all);
        if (names.isEmpty()) return all;
        QVariantMap some;
        for (const QString& name : names) {
            if (all.contains(name)) some.insert(name, all.value(name));
        }
        return some;
    }
    DBusMenuLayoutItem layoutOf(int id, int depth, const QStringList& names) {
        DBusMenuLayoutItem item{id, read(id, names), {}};
        if (depth == 0) return item;
        if (QMenu* menu = menu_->menuOf(id)) {
            for (QAction* action : menu->actions()) {
                item.children.push_back(layoutOf(menu_->idOf(action), depth - 1, names));
            }
        }
        return item;
    }

    DBusMenuExporter* menu_;
};

DBusMenuExporter::DBusMenuExporter(QMenu& menu, QObject* parent)
    : QObject(parent), menu_(menu), closeTimer_(new QTimer(this)) {
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<DBusMenuItems>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEvents>();
    qDBusRegisterMetaType<DBusMenuShortcut>();
    // The adaptor's signatures name the lists by these names.
    qRegisterMetaType<DBusMenuItems>("DBusMenuItems");
    qRegisterMetaType<DBusMenuItemKeysList>("DBusMenuItemKeysList");
    qRegisterMetaType<DBusMenuEvents>("DBusMenuEvents");
    adaptor_ = new DBusMenuAdaptor(this);
    closeTimer_->setSingleShot(true);
    closeTimer_->setInterval(closeDelayMs);
    connect(closeTimer_, &QTimer::timeout, this, [this] {
        const auto closing = closing_;
        closing_.clear();
        for (QMenu* menu : closing) {
            if (watched_.contains(menu)) Q_EMIT menu->aboutToHide();
        }
    });
    watch(&menu_, 0);
}

DBusMenuExporter::~DBusMenuExporter() = default;

int DBusMenuExporter::idOf(QAction* action) {
    if (const auto known = ids_.find(action); known != ids_.end()) return *known;
    const int id = nextId_++;
    ids_.insert(action, id);
    actions_[id] = action;
    connect(action, &QObject::destroyed, this, [this, action, id] {
        ids_.remove(action);
        actions_.erase(id);
        sent_.remove(id);
        changed_.remove(id);
        menuOwners_.removeIf([id](const auto& owner) { return owner.value() == id; });
    });
    if (QMenu* submenu = action->menu()) watch(submenu, id);
    return id;
}

QAction* DBusMenuExporter::action(int id) const {
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second.data();
}

QMenu* DBusMenuExporter::menuOf(int id) const {
    if (id == 0) return &menu_;
    QAction* item = action(id);
    return item ? item->menu() : nullptr;
}

QVariantMap DBusMenuExporter::properties(int id) const {
    QVariantMap properties;
    if (id == 0) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return properties;
    }
    const QAction* item = action(id);
    if (!item) return properties;
    properties.insert(QStringLiteral("visible"), item->isVisible());
    if (item->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    // The row's text, and its keys after a tab (display only: the menu takes no keys).
    const QString text = item->text();
    const qsizetype tab = text.indexOf('\t');
    QString label = protocolLabel(text.left(tab));
    if (tab >= 0) {
        const QString hint = text.mid(tab + 1);
        if (const auto keys = shortcutKeys(hint)) {
            properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(DBusMenuShortcut{*keys}));
        } else if (!hint.isEmpty()) {
            label += QStringLiteral("    ") + protocolLabel(hint);
        }
    }
    properties.insert(QStringLiteral("label"), label);
    properties.insert(QStringLiteral("enabled"), item->isEnabled());
    if (item->isCheckable()) {
        const QActionGroup* group = item->actionGroup();
        const bool radio = group && group->exclusionPolicy() != QActionGroup::ExclusionPolicy::None;
        properties.insert(QStringLiteral("toggle-type"), radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), item->isChecked() ? 1 : 0);
    }
    if (!item->icon().name().isEmpty()) properties.insert(QStringLiteral("icon-name"), item->icon().name());
    if (item->menu()) properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    return properties;
}

bool DBusMenuExporter::aboutToShow(int id) {
    QMenu* menu = menuOf(id);
    if (!menu) return false;
    const uint before = revision_;
    // Filled as the menu fills itself when it opens on screen, whether the host said it opened.
    closing_.remove(menu);
    open_.insert(menu);
    Q_EMIT menu->aboutToShow();
    flush();
    return revision_ != before;
}

bool DBusMenuExporter::handleEvent(int id, const QString& eventId) {
    if (!knows(id)) return false;
    if (eventId == QLatin1String("clicked")) {
        QAction* item = action(id);
        if (!item || item->isSeparator() || item->menu() || !item->isEnabled()) return true;
        // After the answer, from the event loop: the action may open a window or ask its question.
        QTimer::singleShot(0, item, [item] { item->trigger(); });
        // A chosen row closes the menus, whether the host says so or not.
        for (QMenu* menu : std::as_const(open_)) closing_.insert(menu);
        open_.clear();
        closeTimer_->start();
    } else if (eventId == QLatin1String("opened")) {
        QMenu* menu = menuOf(id);
        if (menu && !open_.contains(menu)) aboutToShow(id);
    } else if (eventId == QLatin1String("closed")) {
        if (QMenu* menu = menuOf(id); menu && open_.remove(menu)) {
            closing_.insert(menu);
            closeTimer_->start();
        }
    }
    return true;
}

void DBusMenuExporter::watch(QMenu* menu, int owner) {
    menuOwners_.insert(menu, owner);
    if (watched_.contains(menu)) return;
    watched_.insert(menu);
    menu->installEventFilter(this);
    connect(menu, &QObject::destroyed, this, [this, menu] {
        watched_.remove(menu);
        menuOwners_.remove(menu);
        open_.remove(menu);
        closing_.remove(menu);
    });
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
        relaid(static_cast<QMenu*>(watched));
        break;
    case QEvent::ActionChanged:
        changed(static_cast<QActionEvent*>(event)->action());
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::changed(QAction* action) {
    const auto known = ids_.find(action);
    if (known == ids_.end() || !sent_.contains(*known)) return;  // the host has not read it
    if (QMenu* submenu = action->menu()) watch(submenu, *known);
    changed_.insert(*known);
    schedule();
}

void DBusMenuExporter::relaid(QMenu* menu) {
    if (const auto owner = menuOwners_.find(menu); owner != menuOwners_.end()) {
        relaid_.insert(*owner);
        schedule();
    }
}

void DBusMenuExporter::schedule() {
    if (flushPending_) return;
    flushPending_ = true;
    QTimer::singleShot(0, this, [this] { flush(); });
}

void DBusMenuExporter::flush() {
    flushPending_ = false;
    if (!relaid_.isEmpty()) {
        ++revision_;
        adaptor_->layoutChanged(revision_, relaid_.size() == 1 ? *relaid_.cbegin() : 0);
        relaid_.clear();
    }
    DBusMenuItems updated;
    DBusMenuItemKeysList removed;
    for (const int id : std::as_const(changed_)) {
        if (!knows(id)) continue;
        const QVariantMap now = properties(id);
        QVariantMap& told = sent_[id];
        DBusMenuItem changes{id, {}};
        DBusMenuItemKeys gone{id, {}};
        for (auto entry = now.cbegin(); entry != now.cend(); ++entry) {
            if (told.value(entry.key()) != entry.value()) changes.properties.insert(entry.key(), entry.value());
        }
        for (auto entry = told.cbegin(); entry != told.cend(); ++entry) {
            if (!now.contains(entry.key())) gone.names.push_back(entry.key());
        }
        told = now;
        if (!changes.properties.isEmpty()) updated.push_back(changes);
        if (!gone.names.isEmpty()) removed.push_back(gone);
    }
    changed_.clear();
    if (!updated.isEmpty() || !removed.isEmpty()) adaptor_->propertiesChanged(updated, removed);
}

}  // namespace tovik

#include "DBusMenuExporter.moc"

#include "moc_DBusMenuExporter.cpp"
