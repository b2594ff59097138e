// The tray icon for a panel that shows tray icons over D-Bus (a StatusNotifierItem host: KDE's,
// xfce4-panel's, waybar's): our own item, since the toolkit's drops where the host says the click
// was. A click (Activate, ContextMenu) comes with the point on the screen the host chose, by the
// icon, and the menu opens there; under a Wayland compositor the pointer's last place over an X
// window is somewhere else entirely. The item offers no menu of its own over D-Bus, so the host
// asks for ours with the click.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>

namespace tovik {

class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    explicit StatusNotifierItem(QObject* parent = nullptr);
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

    QString service_;
    QIcon icon_;
    QString toolTip_;
    bool shown_ = false;
};

}  // namespace tovik
