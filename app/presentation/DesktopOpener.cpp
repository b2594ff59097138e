#include "app/presentation/DesktopOpener.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QProcess>

namespace tovik {

void runDesktopHelper(const QString& program, const QStringList& arguments, QObject* context,
                      std::function<void(bool opened)> done) {
    // Owned by the application rather than the asker: a menu that closed (and deleted itself)
    // must not end the helper, and Qt collects its exit without blocking the main thread.
    auto* helper = new QProcess(QCoreApplication::instance());
    helper->setProcessChannelMode(QProcess::ForwardedChannels);
    helper->setInputChannelMode(QProcess::ForwardedInputChannel);
    QPointer<QObject> asker(context);
    auto tell = [helper, asker, done = std::move(done)](bool opened) {
        helper->deleteLater();
        if (asker && done) done(opened);
    };
    QObject::connect(helper, &QProcess::finished, helper, [helper, tell](int code, QProcess::ExitStatus status) {
        if (!helper->property("told").toBool()) {
            helper->setProperty("told", true);
            tell(status == QProcess::NormalExit && code == 0);
        }
    });
    QObject::connect(helper, &QProcess::errorOccurred, helper, [helper, tell](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && !helper->property("told").toBool()) {
            helper->setProperty("told", true);
            tell(false);
        }
    });
    helper->start(program, arguments);
}

void openWithDesktop(const QUrl& address, QObject* context, std::function<void(bool opened)> done) {
    runDesktopHelper(QStringLiteral("xdg-open"), {address.toString(QUrl::FullyEncoded)}, context, std::move(done));
}

void openWithDesktop(const std::filesystem::path& path, QObject* context, std::function<void(bool opened)> done) {
    openWithDesktop(QUrl::fromLocalFile(QString::fromStdString(path.string())), context, std::move(done));
}

void showInFileManager(const std::vector<std::filesystem::path>& files, QObject* context,
                       std::function<void(bool shown)> done) {
    if (files.empty()) return;
    QStringList uris;
    for (const auto& file : files) uris << QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000),
                                                QCoreApplication::instance());
    QPointer<QObject> asker(context);
    const auto folder = files.front().parent_path();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, asker, folder, done = std::move(done)] {
                         watcher->deleteLater();
                         if (!asker) return;
                         if (!watcher->isError()) {
                             if (done) done(true);
                             return;
                         }
                         openWithDesktop(folder, asker, done);
                     });
}

}  // namespace tovik
