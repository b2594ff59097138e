#include "app/shell/TrayIcon.h"

#include "app/shell/DesktopNotices.h"
#include "app/shell/StatusNotifierItem.h"
#include "app/shell/TrayClock.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tovik {
namespace {

// The windows' icon: a cassette reel, drawn so that it needs no icon theme.
QIcon applicationIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 5));
    painter.setBrush(QColor(235, 235, 235));
    painter.drawEllipse(QPointF(32, 32), 27, 27);
    painter.setBrush(QColor(40, 40, 40));
    for (int spoke = 0; spoke < 3; ++spoke) {
        painter.save();
        painter.translate(32, 32);
        painter.rotate(spoke * 120);
        painter.drawEllipse(QPointF(0, -14), 6, 6);
        painter.restore();
    }
    painter.drawEllipse(QPointF(32, 32), 5, 5);
    return QIcon(pixmap);
}

}  // namespace

TrayIcon::TrayIcon(const TrayClock& clock, QObject* parent)
    : QObject(parent), clock_(clock), reelTimer_(new QTimer(this)) {
    reelTimer_->setInterval(100);
    connect(reelTimer_, &QTimer::timeout, this, [this] { advanceReel(); });
}

void TrayIcon::make(QMenu& menu) {
    if (QGuiApplication::windowIcon().isNull()) QGuiApplication::setWindowIcon(applicationIcon());
    if (trayHostIsStatusNotifierHost()) {
        // The host draws the menu by its icon, reading its rows over D-Bus. One that asks for it
        // instead gives the click's place by the icon: the menu opens there.
        item_ = new StatusNotifierItem(menu, this);
        connect(item_, &StatusNotifierItem::clicked, this, [this, &menu](QPoint at) {
            openedAt_ = at;
            menu.popup(at);
        });
        return;
    }
    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(&menu);
    // The menu opens on a left click as well; an XEmbed icon is an X window under the pointer.
    connect(icon_, &QSystemTrayIcon::activated, this, [this, &menu](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            openedAt_ = QCursor::pos();
            menu.popup(*openedAt_);
        }
    });
}

void TrayIcon::showInPanel() {
    if (item_) {
        item_->show();
    } else if (icon_) {
        icon_->show();
    }
}

bool TrayIcon::visible() const { return item_ ? item_->visible() : icon_ && icon_->isVisible(); }

void TrayIcon::setToolTip(const QString& text) {
    if (item_) item_->setToolTip(text);
    if (icon_) icon_->setToolTip(text);
}

QString TrayIcon::toolTip() const { return item_ ? item_->toolTip() : icon_ ? icon_->toolTip() : QString(); }

bool TrayIcon::iconless() const { return item_ ? item_->icon().isNull() : !icon_ || icon_->icon().isNull(); }

void TrayIcon::showStatusIcon(StatusIconKind kind) {
    if (!made()) {
        return;
    }
    // The theme's icon does not turn: only the drawn reel is drawn anew for each tick.
    const bool themed = statusIconThemed(kind);
    const bool turned = kind == StatusIconKind::recording && !themed && shown_.angle != reelAngle_;
    if (shown_.kind == kind && !turned && shown_.themed == themed) {
        return;
    }
    const QIcon picture = statusIcon(kind, reelAngle_);
    if (item_) item_->setIcon(picture);
    if (icon_) icon_->setIcon(picture);
    shown_ = {kind, reelAngle_, themed};
}

void TrayIcon::setReelAnimating(bool animating) {
    if (animating == reelTimer_->isActive()) {
        return;
    }
    animating ? reelTimer_->start() : reelTimer_->stop();
}

bool TrayIcon::reelAnimating() const { return reelTimer_->isActive(); }

void TrayIcon::advanceReel() {
    reelAngle_ -= reelStep;
    // A dictation keeps its waveform; the reel goes on turning underneath.
    if (!clock_.dictation().capturing) {
        showStatusIcon(StatusIconKind::recording);
    }
}

}  // namespace tovik

#include "moc_TrayIcon.cpp"
