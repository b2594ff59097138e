/*
 * Hands files to other parts of the desktop: mail through xdg-email, clipboard data for file
 * managers, and opening through the OpenURI portal with openWithDesktop() as the fallback. The
 * functions share no state. The clipboard and portal paths turn each file into a URL first, while
 * the mail path passes plain file paths. openWithChooser() returns before the outcome is known and
 * reports it through `done`.
 */
#include "app/ui/ShareTargets.h"

#include "app/presentation/DesktopOpener.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

namespace tovik {

namespace {
QUrl fileURL(const std::filesystem::path& file) { return QUrl::fromLocalFile(qs(file.string())); }
}  // namespace

QStringList emailArguments(const ShareMail& mail) {
    QStringList arguments{QStringLiteral("--utf8"), QStringLiteral("--subject"), qs(mail.subject),
                          QStringLiteral("--body"), qs(mail.body)};
    // Each file gets its own --attach, so two attachments add four arguments to the five above,
    // nine in all.
    for (const auto& file : mail.attachments) arguments << QStringLiteral("--attach") << qs(file.string());
    return arguments;
}

void composeEmail(const ShareMail& mail, QObject* context, std::function<void(bool opened)> done) {
    runDesktopHelper(QStringLiteral("xdg-email"), emailArguments(mail), context, std::move(done));
}

QMimeData* fileClipboardData(const std::vector<std::filesystem::path>& files) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    // The verb stands on the first line and each encoded URL on a line of its own, with no newline
    // at the end; without files only the verb remains.
    QByteArray copied = "copy";
    for (const auto& file : files) {
        urls << fileURL(file);
        copied += "\n" + fileURL(file).toEncoded();
    }
    data->setUrls(urls);
    data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    return data;
}

void openWithChooser(const std::filesystem::path& file, QObject* context, std::function<void(bool opened)> done) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenURI"));
    QVariantMap options;
    options.insert(QStringLiteral("ask"), true);
    call << QString() << fileURL(file).toString() << options;
    // The watcher belongs to `context`: if that is destroyed first, the watcher goes with it and
    // `done` is not called from here. No reply within 3000 ms counts as an error too and leads to
    // the fallback.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, context, file, done] {
        watcher->deleteLater();
        if (!watcher->isError()) {
            if (done) done(true);
            return;
        }
        openWithDesktop(file, context, done);
    });
}

QMenu* makeShareMenu(const ShareMenuActions& actions, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // Each function is copied into its entry, so `actions` need not outlive this call.
    menu->addAction(qs(localizedText("share.email", "E-mail…")), actions.email);
    menu->addAction(qs(localizedText("share.saveCopy", "Bewaar een kopie…")), actions.saveCopy);
    menu->addAction(qs(localizedText("share.showInFolder", "Toon in map")), actions.showInFolder);
    menu->addAction(qs(localizedText("share.copyFile", "Kopieer bestand")), actions.copyFile);
    menu->addAction(qs(localizedText("share.openWith", "Open met…")), actions.openWith);
    return menu;
}

}  // namespace tovik
