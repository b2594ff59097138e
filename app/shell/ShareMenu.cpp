#include "app/shell/ShareMenu.h"

#include "app/presentation/DesktopOpener.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMimeData>
#include <QUrl>

#include <cstdio>

namespace tovik {

namespace {

void saveCopy(const std::filesystem::path& file) {
    const QString target = QFileDialog::getSaveFileName(nullptr, QString(), qs(file.filename()));
    if (target.isEmpty()) {
        return;
    }
    // The dialog asked before an existing file is replaced.
    std::error_code error;
    std::filesystem::copy_file(file, target.toStdString(), std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        std::fprintf(stderr, "Tovik: no copy at %s: %s\n", target.toUtf8().constData(), error.message().c_str());
    }
}

void copyToClipboard(const std::filesystem::path& file) {
    auto* data = new QMimeData;
    const QUrl url = QUrl::fromLocalFile(qs(file));
    data->setUrls({url});
    // File managers of GNOME's family paste files from this form.
    data->setData("x-special/gnome-copied-files", "copy\n" + url.toEncoded());
    QApplication::clipboard()->setMimeData(data);
}

}  // namespace

ShareMenu::ShareMenu(ShareItem item, std::function<void(const std::filesystem::path&)> folderNotOpened,
                     AlertPresenter ask, QWidget* parent)
    : QMenu(parent), item_(std::move(item)), folderNotOpened_(std::move(folderNotOpened)), ask_(std::move(ask)) {
    setAttribute(Qt::WA_DeleteOnClose);
    connect(addAction(literal(localizedText("share.menu.mail", "E-mail…"))), &QAction::triggered, this,
            [this] { mail(); });
    connect(addAction(literal(localizedText("share.menu.save", "Bewaar een kopie…"))), &QAction::triggered,
            this, [this] { saveCopy(item_.file); });
    connect(addAction(literal(localizedText("share.menu.reveal", "Toon in map"))), &QAction::triggered, this,
            [this] { showInFolder(); });
    connect(addAction(literal(localizedText("share.menu.copy", "Kopieer bestand"))), &QAction::triggered,
            this, [this] { copyToClipboard(item_.file); });
}

void ShareMenu::mail() {
    // Each value is one argument of its own: a title cannot become an option or a command.
    const QStringList arguments{"--utf8", "--subject", QString::fromStdString(item_.subject), "--body",
                                QString::fromStdString(item_.message), "--attach", qs(item_.file)};
    // The menu has closed (and gone) by the time the mail program answers.
    runDesktopHelper("xdg-email", arguments, QCoreApplication::instance(), [file = item_.file, ask = ask_](bool opened) {
        if (opened || !ask) return;
        const int answer = ask({localizedText("share.mail.notOpened", "E-mail niet geopend"),
                                localizedText("share.mail.notOpened.text",
                                              "Geen mailprogramma op deze computer nam het bericht aan. Bewaar een "
                                              "kopie of kopieer het bestand, en voeg het zelf aan een e-mail toe."),
                                {localizedText("share.menu.save", "Bewaar een kopie…"),
                                 localizedText("share.menu.copy", "Kopieer bestand"), "OK"}});
        if (answer == 0) saveCopy(file);
        if (answer == 1) copyToClipboard(file);
    });
}

void ShareMenu::showInFolder() {
    showInFileManager({item_.file}, QCoreApplication::instance(),
                      [folder = item_.file.parent_path(), notOpened = folderNotOpened_](bool shown) {
                          if (!shown && notOpened) notOpened(folder);
                      });
}

}  // namespace tovik

#include "moc_ShareMenu.cpp"
