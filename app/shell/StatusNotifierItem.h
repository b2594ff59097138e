// The tray icon for a panel that shows tray icons over D-Bus (a StatusNotifierItem host: KDE's,
// GNOME's AppIndicator extension, xfce4-panel's, waybar's): our own item, with the status menu
// offered over D-Bus (com.canonical.dbusmenu, at `menuPath`) and `ItemIsMenu` said, so that the host
// draws the menu by its icon on either click; under a Wayland compositor an X client does not learn
// where that is. A host that asks the item to draw the menu instead (Activate, ContextMenu) gives
// the point on the screen it chose, and the X-drawn menu opens there.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>

class QMenu;

namespace tovik {

class DBusMenuExporter;

class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static constexpr const char* menuPath = "/MenuBar";

    // `menu` is the status menu, which must outlive the item.
    explicit StatusNotifierItem(QMenu& menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Registers with the panel's watcher (again whenever a watcher appears); false when the
    // session bus would not take the item.
    bool show();
    bool visible() const { return shown_; }
    const QString& serviceName() const { return service_; }

    void setIcon(const QIcon& icon);
    const QIcon& icon() const { return icon_; }
    void setToolTip(const QString& text);
    const QString& toolTip() const { return toolTip_; }

Q_SIGNALS:
    // A click on the icon, at `at` (in the screen's logical pixels), as the host reports it.
    void clicked(QPoint at);

private:
    friend class StatusNotifierAdaptor;
    void registerWithWatcher();
    void hostClicked(int x, int y);

    DBusMenuExporter* menu_;
    QString service_;
    QIcon icon_;
    QString toolTip_;
    bool shown_ = false;
};

}  // namespace tovik
