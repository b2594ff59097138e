// The QMenu that shows the tray menu's rows: one action per row, a disabled line below a row for
// its subtitle, the hot key's text after a tab (display only: the keys are global grabs, so the
// menu must not take them as shortcuts of its own), and names shown literally.
#pragma once

#include "app/presentation/StatusMenu.h"

#include <QObject>

#include <map>

class QAction;
class QMenu;

namespace tovik {

class StatusMenuView : public QObject {
    Q_OBJECT
public:
    // Fills `menu` with the rows of `model`; the rows that carry a submenu get the one `submenus`
    // names. The menu and the submenus must outlive the view.
    StatusMenuView(QMenu& menu, const StatusMenu& model, const std::map<StatusRowId, QMenu*>& submenus,
                   QObject* parent = nullptr);

    // Writes the model's rows into the actions.
    void apply();

    QAction* action(StatusRowId id) const { return actions_.at(id); }

signals:
    void triggered(tovik::StatusRowId id);

private:
    QMenu& menu_;
    const StatusMenu& model_;
    std::map<StatusRowId, QAction*> actions_;
    std::map<StatusRowId, QAction*> subtitles_;
};

// The text of a row as the menu shows it: indented, then the title, then its keys after a tab.
QString rowText(const StatusRow& row);
// A tooltip shown as plain text even where it looks like markup.
QString plainToolTip(const std::string& text);

}  // namespace tovik
