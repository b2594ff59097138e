// The tray menu and its submenus: built at launch, refreshed on every change of what it, the
// tooltip, the icon or Activity shows (and once a second while recording), its rows' actions,
// and the submenus rebuilt as they open. It presents the whole application, so it reads the
// application object's parts.
#pragma once

#include "app/presentation/StatusMenu.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>

class QMenu;

namespace tovik {

class StatusMenuView;
class TovikApp;

class TrayMenu : public QObject {
    Q_OBJECT
public:
    explicit TrayMenu(TovikApp& app, QObject* parent = nullptr);
    ~TrayMenu() override;

    // The menu, its submenus and the tray icon that opens it, at launch.
    void build();
    bool isBuilt() const { return statusMenu_ != nullptr; }
    // Carries the application's state to Activity and, once built, to the rows, the tooltip,
    // the icon and the clock.
    void refresh();
    // The menu about to open (the tray menu or one of its submenus) and the tray menu closed.
    void menuNeedsUpdate(QMenu* menu);
    void menuDidClose(QMenu* menu);
    // Reads the hot keys' texts again (a menu showing them is about to open) and refreshes.
    void refreshShortcutTexts();
    // The sound devices' names as the rows show them, read again.
    void refreshDeviceNames();

    const StatusMenu& statusMenu() const { return *statusMenu_; }
    QMenu* trayMenu() const { return menu_.get(); }
    QMenu* summarizeMenu() const { return submenus_.summarize; }
    QMenu* chooseMenu() const { return submenus_.choose; }
    QMenu* micMenu() const { return submenus_.microphone; }
    QMenu* outputMenu() const { return submenus_.output; }

private:
    StatusMenuInputs statusInputs() const;
    void rowTriggered(StatusRowId id);

    TovikApp& app_;
    std::unique_ptr<QMenu> menu_;
    struct Submenus {
        QMenu* summarize = nullptr;
        QMenu* choose = nullptr;
        QMenu* microphone = nullptr;
        QMenu* output = nullptr;
    } submenus_;
    std::unique_ptr<StatusMenu> statusMenu_;
    StatusMenuView* view_ = nullptr;
    // Read when the menu opens, not on every refresh: the naming row's count of unnamed
    // speakers, the devices' names and whether a display can paste.
    std::string namingTitle_;
    std::optional<std::string> microphoneName_;
    std::optional<std::string> outputName_;
    bool pasteAllowed_ = false;
};

}  // namespace tovik
