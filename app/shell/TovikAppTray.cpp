// The tray icon and its menu: the model line, the quit item, the tooltip that follows the recording.
#include "app/shell/TovikApp.h"

#include "app/shell/Activity.h"
#include "app/strings/StringTable.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace tovik {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The tray's idle picture: a cassette reel, drawn so that it needs no icon theme.
QIcon reelIcon() {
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

void TovikApp::buildTray() {
    menu_ = std::make_unique<QMenu>();
    modelsItem_ = menu_->addAction(QString());
    modelsItem_->setVisible(false);
    connect(modelsItem_, &QAction::triggered, this, [this] { startModelDownloadIfNeeded(); });
    menu_->addSeparator();
    connect(menu_->addAction(qt(localizedText("menu.quit", "Stop Tovik"))), &QAction::triggered, this,
            [this] { quit(); });

    trayIcon_ = new QSystemTrayIcon(reelIcon(), this);
    trayIcon_->setContextMenu(menu_.get());
    // The menu opens on a left click as well.
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            menu_->popup(QCursor::pos());
        }
    });
    refreshModelsItem();
    refreshTray();
    trayIcon_->show();
}

void TovikApp::refreshTray() {
    if (!trayIcon_) {
        return;
    }
    const bool recording = services_.recording->isRecording();
    Activity::shared().setIsRecording(recording);
    trayIcon_->setToolTip(recording ? qt(localizedText("a11y.recording", "Tovik neemt op")) : "Tovik");
    Q_EMIT stateChanged();
}

}  // namespace tovik
