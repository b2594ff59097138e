// The tray icon: the cassette or a symbol for the application's state, its reels turning while
// a recording runs (a 0.1 s timer), drawn again only when what it shows changed; a click opens
// the tray menu. On a panel that shows tray icons over D-Bus it is our own StatusNotifierItem,
// whose host draws the menu from its rows over D-Bus; elsewhere the toolkit's XEmbed icon, whose
// menu is the X-drawn one, at the pointer.
#pragma once

#include "app/presentation/StatusIcon.h"

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>

#include <optional>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tovik {

// The windows' and dialogs' icon: the installed cassette by its theme name (the desktop entry's),
// looked for also in the install tree's own share/icons; drawn only where no theme holds it.
QIcon applicationIcon();

class StatusNotifierItem;
class TrayClock;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(const TrayClock& clock, QObject* parent = nullptr);

    // Makes the icon with `menu` as its context menu; it shows once `showInPanel` is called.
    void make(QMenu& menu);
    void showInPanel();
    // The toolkit's icon, where it is the one shown; none on a StatusNotifierItem host.
    QSystemTrayIcon* trayIcon() const { return icon_; }
    StatusNotifierItem* statusNotifierItem() const { return item_; }
    bool made() const { return icon_ || item_; }
    bool visible() const;
    void setToolTip(const QString& text);
    QString toolTip() const;
    bool iconless() const;
    // Where the X-drawn menu last opened on a click of the icon.
    std::optional<QPoint> menuOpenedAt() const { return openedAt_; }

    void showStatusIcon(StatusIconKind kind);
    void setReelAnimating(bool animating);
    void advanceReel();
    bool reelAnimating() const;
    double reelAngle() const { return reelAngle_; }
    StatusIconKind statusIconKind() const { return shown_.kind.value_or(StatusIconKind::idle); }

private:
    const TrayClock& clock_;
    QSystemTrayIcon* icon_ = nullptr;
    StatusNotifierItem* item_ = nullptr;
    std::optional<QPoint> openedAt_;
    QTimer* reelTimer_;
    double reelAngle_ = 0;
    // The icon as last set, so that a refresh that changes nothing draws nothing.
    struct Shown {
        std::optional<StatusIconKind> kind;
        double angle = 0;
        bool themed = false;
    } shown_;
};

}  // namespace tovik
