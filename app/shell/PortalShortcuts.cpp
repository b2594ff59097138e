#include "app/shell/PortalShortcuts.h"

#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/presentation/ShortcutModel.h"
#include "app/shell/DesktopNotices.h"
#include "app/shell/ShellContext.h"
#include "app/strings/StringTable.h"

#include <QDBusConnection>

namespace tovik {

PortalShortcuts::PortalShortcuts(ShellContext& context, QObject* parent) : QObject(parent), context_(context) {}

void PortalShortcuts::bind(Handlers handlers) {
    handlers_ = std::move(handlers);
    portal_ = new HotKeyPortal(QDBusConnection::sessionBus(), this, deadlines_);
    connect(portal_, &HotKeyPortal::activated, this, [this](const QString& id) { handlers_.activated(id); });
    connect(portal_, &HotKeyPortal::deactivated, this, [this](const QString& id) { handlers_.deactivated(id); });
    connect(portal_, &HotKeyPortal::bound, this, [this] { handlers_.changed(); });
    connect(portal_, &HotKeyPortal::unavailable, this, [this] { unavailable(); });
    const auto& shared = sharedDefaults();
    std::vector<HotKeyPortal::Shortcut> shortcuts;
    const struct {
        const char* id;
        const char* preference;
        const char* key;
        const char* description;
    } actions[] = {
        {"record", PreferenceKey::recordShortcut, "hotkey.portal.record", "Opname starten of stoppen"},
        {"dictate", PreferenceKey::dictateShortcut, "hotkey.portal.dictate", "Dicteren (vasthouden: praten zolang je de toets indrukt)"},
        {"mark", PreferenceKey::markShortcut, "hotkey.portal.mark", "Dit moment markeren in de opname"},
    };
    for (const auto& action : actions) {
        const Shortcut shortcut = storedShortcut(shared, action.preference);
        shortcuts.push_back({action.id, QString::fromStdString(localizedText(action.key, action.description)),
                             portalTrigger(shortcut.keyCode, shortcut.modifiers)});
    }
    portal_->bind(std::move(shortcuts));
}

std::optional<std::string> PortalShortcuts::boundTrigger(const QString& id) const {
    if (!portal_ || portal_->state() != HotKeyPortal::State::bound) {
        return std::nullopt;
    }
    const auto found = portal_->triggers().find(id);
    return found != portal_->triggers().end() ? std::optional(found->second.toStdString()) : std::nullopt;
}

void PortalShortcuts::unavailable() {
    message_ = localizedText(
        "hotkey.portal.missing",
        "Deze desktop geeft Tovik geen sneltoetsen voor alle vensters. Maak in de sneltoetsinstellingen van je "
        "desktop zelf een sneltoets met een van deze opdrachten:\n\ntovik --action record (opname starten of "
        "stoppen)\ntovik --action dictate (dicteren)\ntovik --action mark (dit moment markeren)");
    handlers_.changed();
    // Every launch on this desktop meets the same gap: the alert says it once, the settings'
    // shortcut tab and the tray keep saying it.
    if (firstTimeOnThisDesktop(standardDefaults(), PreferenceKey::hotKeyAdviceDesktops)) {
        context_.ask({localizedText("hotkey.taken.title", "Sneltoets niet beschikbaar"), *message_, {"OK"}});
    }
}

}  // namespace tovik

#include "moc_PortalShortcuts.cpp"
