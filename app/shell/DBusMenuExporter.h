// A QMenu as a panel that draws menus itself reads it: com.canonical.dbusmenu, the menu of a
// StatusNotifierItem, which KDE Plasma, GNOME's AppIndicator extension, xfce4-panel and waybar
// show by their icon. Its rows are the QMenu's own actions, the very rows the X-drawn menu shows
// (one source): each gets an id of its own, and its text, enabled and visible states, check mark,
// key hint (the text after a tab) and submenu become the protocol's properties. The host asks for
// the menu as it opens it (AboutToShow), and the QMenu then reports opening as it would on screen,
// so its rows are made up to date and its submenus filled the same way; what then changes on a row
// goes out as property updates, a changed list of rows as a layout update with a new revision.
// A chosen row's action runs after the host's call is answered, from the event loop.
// Ours on QtDBus: Debian's libdbusmenu-qt is built for Qt 5 only.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <map>

class QAction;
class QMenu;
class QTimer;

namespace tovik {

class DBusMenuAdaptor;

class DBusMenuExporter : public QObject {
    Q_OBJECT
public:
    // The menu must outlive the exporter.
    explicit DBusMenuExporter(QMenu& menu, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    // The protocol's view of the menu, for its adaptor (and tests): the id of an action (0 is the
    // menu itself), the properties of an item, the menu an item opens.
    int idOf(QAction* action);
    QVariantMap properties(int id) const;
    QAction* action(int id) const;
    QMenu* menuOf(int id) const;
    bool knows(int id) const { return id == 0 || action(id) != nullptr; }
    uint revision() const { return revision_; }

    // The host's requests: a menu about to open (true when its rows changed as it was filled), an
    // event on an item ("clicked", "opened", "closed"; false for an unknown item).
    bool aboutToShow(int id);
    bool handleEvent(int id, const QString& eventId);
    // The host has read these properties of an item.
    void sent(int id, const QVariantMap& properties) { sent_[id] = properties; }

    // Sends what changed since the last time: the layout first, then the rows' new properties.
    void flush();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Follows the rows of a menu that the item `owner` opens (0: the menu itself).
    void watch(QMenu* menu, int owner);
    void changed(QAction* action);
    void relaid(QMenu* menu);
    void schedule();
    void open(QMenu* menu);
    void close(QMenu* menu);

    QMenu& menu_;
    DBusMenuAdaptor* adaptor_;
    std::map<int, QPointer<QAction>> actions_;
    QHash<QAction*, int> ids_;
    int nextId_ = 1;
    uint revision_ = 1;
    QSet<QMenu*> watched_;
    QHash<QMenu*, int> menuOwners_;
    // What the host was told of each item, and what changed since.
    QHash<int, QVariantMap> sent_;
    QSet<int> changed_;
    QSet<int> relaid_;
    bool flushPending_ = false;
    // The menus the host has open, and those it closed whose closing has yet to be reported.
    QSet<QMenu*> open_;
    QSet<QMenu*> closing_;
    QTimer* closeTimer_;
};

}  // namespace tovik
