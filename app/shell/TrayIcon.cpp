#include "app/shell/TrayIcon.h"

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
    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(&menu);
    // The menu opens on a left click as well.
    connect(icon_, &QSystemTrayIcon::activated, this, [&menu](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            menu.popup(QCursor::pos());
        }
    });
}

void TrayIcon::showInPanel() { icon_->show(); }

void TrayIcon::showStatusIcon(StatusIconKind kind) {
    if (!icon_) {
        return;
    }
    // The theme's icon does not turn: only the drawn reel is drawn anew for each tick.
    const bool themed = statusIconThemed(kind);
    const bool turned = kind == StatusIconKind::recording && !themed && shown_.angle != reelAngle_;
    if (shown_.kind == kind && !turned && shown_.themed == themed) {
        return;
    }
    icon_->setIcon(statusIcon(kind, reelAngle_));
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
