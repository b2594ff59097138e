#include "app/ui/ShareTargets.h"

#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

namespace tovik {

namespace {
QUrl fileURL(const std::filesystem::path& file) { return QUrl::fromLocalFile(qs(file.string())); }
}  // namespace

QStringList emailArguments(const ShareMail& mail) {
    QStringList arguments{QStringLiteral("--utf8"), QStringLiteral("--subject"), qs(mail.subject),
                          QStringLiteral("--body"), qs(mail.body)};
    for (const auto& file : mail.attachments) arguments << QStringLiteral("--attach") << qs(file.string());
    return arguments;
}

bool composeEmail(const ShareMail& mail) {
    return QProcess::startDetached(QStringLiteral("xdg-email"), emailArguments(mail));
}

QMimeData* fileClipboardData(const std::vector<std::filesystem::path>& files) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    QByteArray copied = "copy";
    for (const auto& file : files) {
        urls << fileURL(file);
        copied += "\n" + fileURL(file).toEncoded();
    }
    data->setUrls(urls);
    data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    return data;
}

void showInFileManager(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return;
    QStringList uris;
    for (const auto& file : files) uris << fileURL(file).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ErrorMessage) return;
    QDesktopServices::openUrl(fileURL(files.front().parent_path()));
}

void openWithChooser(const std::filesystem::path& file) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenURI"));
    QVariantMap options;
    options.insert(QStringLiteral("ask"), true);
    call << QString() << fileURL(file).toString() << options;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ErrorMessage) return;
    QDesktopServices::openUrl(fileURL(file));
}

QMenu* makeShareMenu(const ShareMenuActions& actions, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(qs(localizedText("share.email", "E-mail…")), actions.email);
    menu->addAction(qs(localizedText("share.saveCopy", "Bewaar een kopie…")), actions.saveCopy);
    menu->addAction(qs(localizedText("share.showInFolder", "Toon in map")), actions.showInFolder);
    menu->addAction(qs(localizedText("share.copyFile", "Kopieer bestand")), actions.copyFile);
    menu->addAction(qs(localizedText("share.openWith", "Open met…")), actions.openWith);
    return menu;
}

}  // namespace tovik
