#include "app/shell/ShareMenu.h"

#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include <cstdio>

namespace tovik {

ShareMenu::ShareMenu(ShareItem item, std::function<bool(const std::filesystem::path&)> openFolder, QWidget* parent)
    : QMenu(parent), item_(std::move(item)), openFolder_(std::move(openFolder)) {
    setAttribute(Qt::WA_DeleteOnClose);
    connect(addAction(literal(localizedText("share.menu.mail", "E-mail…"))), &QAction::triggered, this,
            [this] { mail(); });
    connect(addAction(literal(localizedText("share.menu.save", "Bewaar een kopie…"))), &QAction::triggered,
            this, [this] { saveCopy(); });
    connect(addAction(literal(localizedText("share.menu.reveal", "Toon in map"))), &QAction::triggered, this,
            [this] { showInFolder(); });
    connect(addAction(literal(localizedText("share.menu.copy", "Kopieer bestand"))), &QAction::triggered,
            this, [this] { copyToClipboard(); });
}

void ShareMenu::mail() {
    // Each value is one argument of its own: a title cannot become an option or a command.
    const QStringList arguments{"--utf8", "--subject", QString::fromStdString(item_.subject), "--body",
                                QString::fromStdString(item_.message), "--attach", qs(item_.file)};
    if (!QProcess::startDetached("xdg-email", arguments)) {
        std::fprintf(stderr, "Tovik: xdg-email did not start\n");
    }
}

void ShareMenu::saveCopy() {
    const QString target = QFileDialog::getSaveFileName(nullptr, QString(), qs(item_.file.filename()));
    if (target.isEmpty()) {
        return;
    }
    // The dialog asked before an existing file is replaced.
    std::error_code error;
    std::filesystem::copy_file(item_.file, target.toStdString(), std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error) {
        std::fprintf(stderr, "Tovik: no copy at %s: %s\n", target.toUtf8().constData(), error.message().c_str());
    }
}

void ShareMenu::showInFolder() {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(qs(item_.file)).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage && openFolder_) {
        openFolder_(item_.file.parent_path());
    }
}

void ShareMenu::copyToClipboard() {
    auto* data = new QMimeData;
    const QUrl url = QUrl::fromLocalFile(qs(item_.file));
    data->setUrls({url});
    // File managers of GNOME's family paste files from this form.
    data->setData("x-special/gnome-copied-files", "copy\n" + url.toEncoded());
    QApplication::clipboard()->setMimeData(data);
}

}  // namespace tovik

#include "moc_ShareMenu.cpp"
