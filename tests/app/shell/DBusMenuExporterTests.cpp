// The status menu as a panel reads it over D-Bus (com.canonical.dbusmenu): the rows' properties
// as the protocol names them, a submenu filled as the host opens it, and a chosen row whose action
// runs after the host's call and before the menu reports that it closed (offscreen, no bus).
#include "app/shell/DBusMenuExporter.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovik {
namespace {

using Shortcut = QList<QStringList>;

class DBusMenu : public testing::Test {
protected:
    QApplication& application = test::offscreenApplication();
    QMenu menu;
};

TEST_F(DBusMenu, RowsBecomeTheProtocolsProperties) {
    QAction* record = menu.addAction("Start opname\tCtrl+Alt+Super+R");
    QAction* line = menu.addAction("    I need somebody");
    line->setEnabled(false);
    QAction* hidden = menu.addAction("Markeer dit moment");
    hidden->setVisible(false);
    QAction* separator = menu.addSeparator();
    QAction* named = menu.addAction("Tom && Jerry_2");
    QAction* portal = menu.addAction("Start opname\tPortal+CTRL+r");
    QMenu submenu;
    QAction* opens = menu.addAction("Microfoon");
    opens->setMenu(&submenu);
    QAction* chosen = submenu.addAction("Ingebouwd");
    chosen->setCheckable(true);
    chosen->setChecked(true);
    QActionGroup group(&submenu);
    QAction* radio = submenu.addAction("Koptelefoon");
    radio->setCheckable(true);
    group.addAction(radio);

    DBusMenuExporter exporter(menu);
    const auto properties = [&](QAction* action) { return exporter.properties(exporter.idOf(action)); };
    EXPECT_EQ(exporter.properties(0).value("children-display"), "submenu");
    auto row = properties(record);
    EXPECT_EQ(row.value("label"), "Start opname");
    EXPECT_EQ(row.value("enabled"), true);
    EXPECT_EQ(row.value("visible"), true);
    EXPECT_EQ(row.value("shortcut").value<Shortcut>(), Shortcut({{"Control", "Alt", "Super", "R"}}));
    row = properties(line);
    EXPECT_EQ(row.value("label"), "    I need somebody");
    EXPECT_EQ(row.value("enabled"), false);
    EXPECT_FALSE(row.contains("shortcut"));
    EXPECT_EQ(properties(hidden).value("visible"), false);
    row = properties(separator);
    EXPECT_EQ(row.value("type"), "separator");
    EXPECT_FALSE(row.contains("label"));
    // '&' is the toolkit's mnemonic mark, '_' the protocol's.
    EXPECT_EQ(properties(named).value("label"), "Tom & Jerry__2");
    // Keys the protocol cannot name stay in the label.
    row = properties(portal);
    EXPECT_EQ(row.value("label"), "Start opname    Portal+CTRL+r");
    EXPECT_FALSE(row.contains("shortcut"));
    EXPECT_EQ(properties(opens).value("children-display"), "submenu");
    EXPECT_EQ(exporter.menuOf(exporter.idOf(opens)), &submenu);
    row = properties(chosen);
    EXPECT_EQ(row.value("toggle-type"), "checkmark");
    EXPECT_EQ(row.value("toggle-state"), 1);
    row = properties(radio);
    EXPECT_EQ(row.value("toggle-type"), "radio");
    EXPECT_EQ(row.value("toggle-state"), 0);
    EXPECT_FALSE(exporter.knows(999));
}

TEST_F(DBusMenu, ASubmenuIsFilledAsTheHostOpensIt) {
    QMenu submenu;
    QAction* opens = menu.addAction("Recente opnames");
    opens->setMenu(&submenu);
    int fills = 0;
    QObject::connect(&submenu, &QMenu::aboutToShow, [&] {
        ++fills;
        submenu.clear();
        submenu.addAction(QString("Opname %1").arg(fills));
    });
    int opened = 0;
    QObject::connect(&menu, &QMenu::aboutToShow, [&] { ++opened; });
    DBusMenuExporter exporter(menu);
    const int id = exporter.idOf(opens);

    // The menu's own rows stay: it opens, nothing to read again.
    const uint first = exporter.revision();
    EXPECT_FALSE(exporter.aboutToShow(0));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(exporter.revision(), first);
    // The submenu's rows are new each time it opens.
    EXPECT_TRUE(exporter.aboutToShow(id));
    EXPECT_EQ(fills, 1);
    ASSERT_EQ(submenu.actions().size(), 1);
    EXPECT_EQ(exporter.properties(exporter.idOf(submenu.actions()[0])).value("label"), "Opname 1");
    EXPECT_TRUE(exporter.aboutToShow(id));
    EXPECT_EQ(exporter.properties(exporter.idOf(submenu.actions()[0])).value("label"), "Opname 2");
    EXPECT_GT(exporter.revision(), first);
    // "opened" after AboutToShow fills nothing twice.
    EXPECT_TRUE(exporter.handleEvent(0, "opened"));
    EXPECT_EQ(opened, 1);
}

TEST_F(DBusMenu, AChosenRowRunsAfterTheCallAndBeforeTheMenuReportsClosing) {
    std::vector<std::string> happened;
    QAction* open = menu.addAction("Open Tovik");
    QAction* off = menu.addAction("Nog geen opname");
    off->setEnabled(false);
    QObject::connect(open, &QAction::triggered, [&] { happened.push_back("triggered"); });
    QObject::connect(off, &QAction::triggered, [&] { happened.push_back("disabled row"); });
    QObject::connect(&menu, &QMenu::aboutToHide, [&] { happened.push_back("closed"); });
    DBusMenuExporter exporter(menu);
    exporter.aboutToShow(0);

    // As hosts do: the menu closed first, then the row chosen.
    EXPECT_TRUE(exporter.handleEvent(0, "closed"));
    EXPECT_TRUE(exporter.handleEvent(exporter.idOf(off), "clicked"));
    EXPECT_TRUE(exporter.handleEvent(exporter.idOf(open), "clicked"));
    EXPECT_TRUE(happened.empty()) << "nothing runs inside the host's call";
    EXPECT_TRUE(test::processEventsUntil([&] { return happened.size() == 2; }));
    EXPECT_EQ(happened, (std::vector<std::string>{"triggered", "closed"}));
    EXPECT_FALSE(exporter.handleEvent(999, "clicked"));

    // A chosen row closes the menu also where the host does not say so.
    exporter.aboutToShow(0);
    happened.clear();
    exporter.handleEvent(exporter.idOf(open), "clicked");
    EXPECT_TRUE(test::processEventsUntil([&] { return happened.size() == 2; }));
    EXPECT_EQ(happened, (std::vector<std::string>{"triggered", "closed"}));
}

}  // namespace
}  // namespace tovik
