/*
 * Finds out whether the session can show a tray icon and by which route, and puts together the
 * advice for when it cannot. The desktop's name, read from the environment, is both the entry that
 * keeps a notice from being shown there twice and the text the advice picks its branch by. The
 * session bus is asked first, Qt's own check second.
 */
#include "app/shell/DesktopNotices.h"

#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QSystemTrayIcon>

#include <algorithm>
#include <vector>

namespace tovik {

std::string currentDesktopName() {
    QString name = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    // An unset variable reads as empty, so it falls through just as one set to nothing does.
    if (name.isEmpty()) name = qEnvironmentVariable("XDG_SESSION_DESKTOP");
    return name.toStdString();
}

bool firstTimeOnThisDesktop(Preferences& store, const char* key) {
    const std::string desktop = currentDesktopName();
    auto shown = store.stringArrayValue(key).value_or(std::vector<std::string>{});
    if (std::find(shown.begin(), shown.end(), desktop) != shown.end()) {
        return false;
    }
    // With ["KDE"] stored, the first call on "sway" stores ["KDE", "sway"] and answers true, the
    // next one false. A session without a name is stored as "" and so counts as one desktop.
    shown.push_back(desktop);
    store.setStringArray(key, shown);
    return true;
}

bool trayHostAvailable() { return trayHostIsStatusNotifierHost() || QSystemTrayIcon::isSystemTrayAvailable(); }

bool trayHostIsStatusNotifierHost() {
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    auto bus = QDBusConnection::sessionBus();
    // Without a session bus there is no interface object to ask, hence the null check first.
    if (!bus.interface() || !bus.interface()->isServiceRegistered(watcher)) return false;
    // A watcher alone (a desktop's daemon without its panel) shows nothing: a host must be there.
    auto call = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                               QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // Blocks the calling thread for at most 2 seconds; an error or a timeout is no ReplyMessage
    // and counts as no host.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

std::string trayHostAdvice(const std::string& desktop) {
    const QString name = QString::fromStdString(desktop).toLower();
    std::string how;
    // Matches on part of the lower-cased name, since a session may give a list: "ubuntu:GNOME"
    // lands here.
    if (name.contains("gnome") || name.contains("ubuntu")) {
        how = localizedText("tray.missing.gnome",
                            "GNOME toont zo'n vak pas met een uitbreiding: installeer \"AppIndicator and "
                            "KStatusNotifierItem Support\" (in Debian het pakket gnome-shell-extension-appindicator), "
                            "zet hem aan in Uitbreidingen en meld je opnieuw aan.");
    } else if (name.contains("sway") || name.contains("hyprland") || name.contains("river") ||
               name.contains("wlroots")) {
        how = localizedText("tray.missing.bar",
                            "Zet in je balk (zoals waybar) de module \"tray\" aan; swaybar toont geen pictogrammen "
                            "van programma's.");
    } else {
        how = localizedText("tray.missing.other",
                            "Voeg in je paneel een systeemvak (meldingsgebied, statusnotifier) toe, of start een "
                            "programma dat er een biedt, zoals trayer of stalonetray.");
    }
    return localizedText("tray.missing.text",
                         "Tovik woont in het systeemvak: de plek in het paneel van je desktop waar programma's een "
                         "pictogram met een menu tonen. Deze desktop heeft er geen, dus opent Tovik zijn venster. "
                         "Sluit je het, dan brengt Tovik opnieuw starten het terug.") +
           "\n\n" + how;
}

}  // namespace tovik
