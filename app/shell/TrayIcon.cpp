#include "app/shell/TrayIcon.h"

#include "app/models/DirectConfig.h"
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

#include <filesystem>

namespace tovik {
namespace {

// The last resort for the windows' icon, where no icon theme holds the installed one (a program run
// from its build tree): a cassette reel, drawn.
QIcon drawnApplicationIcon() {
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

QIcon applicationIcon() {
    // The install tree keeps its icons in share/icons beside share/tovik; a prefix that is not
    // among the desktop's data folders (XDG_DATA_DIRS) is searched all the same.
    std::error_code error;
    const auto installed = DirectConfig::resourcesFolder().parent_path() / "icons";
    const QString folder = QString::fromStdString(installed.string());
    if (std::filesystem::is_directory(installed, error) && !QIcon::themeSearchPaths().contains(folder)) {
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << folder);
    }
    // The desktop entry's name is the icon's: the cassette the launcher and the panel show.
    const QString name = QGuiApplication::desktopFileName();
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return drawnApplicationIcon();
}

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
