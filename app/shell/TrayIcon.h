// The tray icon: the cassette or a symbol for the application's state, its reels turning while
// a recording runs (a 0.1 s timer), drawn again only when what it shows changed; a click opens
// the tray menu.
#pragma once

#include "app/presentation/StatusIcon.h"

#include <QObject>

#include <optional>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tovik {

class TrayClock;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(const TrayClock& clock, QObject* parent = nullptr);

    // Makes the icon with `menu` as its context menu; it shows once `showInPanel` is called.
    void make(QMenu& menu);
    void showInPanel();
    QSystemTrayIcon* trayIcon() const { return icon_; }

    void showStatusIcon(StatusIconKind kind);
    void setReelAnimating(bool animating);
    void advanceReel();
    bool reelAnimating() const;
    double reelAngle() const { return reelAngle_; }
    StatusIconKind statusIconKind() const { return shown_.kind.value_or(StatusIconKind::idle); }

private:
    const TrayClock& clock_;
    QSystemTrayIcon* icon_ = nullptr;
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
