// The menu bar offscreen: its menus, the items that follow the tray's state, the window's Ctrl
// shortcuts reaching the focused field and the commands, and where the help pages are found.
#include "app/presentation/StatusMenu.h"
#include "app/shell/TovikApp.h"
#include "app/ui/MainMenu.h"
#include "app/updates/SoftwareUpdater.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace tovik {
namespace {

std::string titles(const MainMenu& bar, bool visibleOnly) {
    QStringList found;
    for (QAction* action : bar.actions()) {
        if (!visibleOnly || action->isVisible()) found.push_back(action->text());
    }
    return found.join('|').toStdString();
}

TEST(MainMenu, SixMenusWithSummariesOnlyWhileTheLanguageModelAnswers) {
    test::offscreenApplication();
    DirectUpdater updater;
    MainMenu bar({}, updater);
    EXPECT_EQ(titles(bar, false), "Tovik|Archief|Samenvatten|Wijzig|Venster|Help");
    EXPECT_EQ(titles(bar, true), "Tovik|Archief|Wijzig|Venster|Help");
    EXPECT_EQ(bar.menus().front()->actions().at(1)->text(), "Zoek naar updates…");

    // The tray's state after a refresh: recording, a changed record combination, dictation busy.
    StatusMenu status;
    StatusMenuInputs in;
    in.recording = true;
    in.summariesAvailable = true;
    in.dictationBusy = true;
    in.recordKeys = "Ctrl+Alt+Super+Y";
    in.dictateKeys = "Ctrl+Alt+Super+D";
    status.refresh(in);
    bar.refresh(mainMenuState(status));
    EXPECT_EQ(titles(bar, true), "Tovik|Archief|Samenvatten|Wijzig|Venster|Help");
    EXPECT_EQ(bar.recordItem()->text(), "Stop opname\tCtrl+Alt+Super+Y");
    // The global grab takes these keys: the menu shows them without claiming them.
    EXPECT_TRUE(bar.recordItem()->shortcut().isEmpty());
    EXPECT_FALSE(bar.dictateItem()->isEnabled());

    in.summariesAvailable = false;
    status.refresh(in);
    bar.refresh(mainMenuState(status));
    EXPECT_FALSE(bar.summarizeItem()->isVisible());
}

TEST(MainMenu, CtrlKeysReachTheFocusedFieldAndTheCommands) {
    test::offscreenApplication();
    int finds = 0, helps = 0;
    MainMenuCommands commands;
    commands.find = [&] { ++finds; };
    commands.showHelp = [&] { ++helps; };
    DirectUpdater updater;
    QMainWindow window;
    auto* bar = new MainMenu(commands, updater);
    window.setMenuBar(bar);
    auto* field = new QLineEdit;
    window.setCentralWidget(field);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::keyClicks(field, "overleg");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field->text(), "overleg");

    // The menu's own edit items act on the same field.
    field->selectAll();
    editFocusedWidget(EditCommand::cut);
    EXPECT_EQ(field->text(), "");
    editFocusedWidget(EditCommand::paste);
    EXPECT_EQ(field->text(), "overleg");

    QTest::keyClick(field, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(finds, 1);
    // Print has no target here: its key does nothing else.
    QTest::keyClick(field, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "overleg");

    QTest::keyClick(field, Qt::Key_H, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(helps, 0);
}

TEST(HelpPages, TheLanguagesPageElseEnglishElseDutch) {
    test::TempDir resources;
    EXPECT_EQ(helpPage(resources.path(), "nl"), std::nullopt);
    test::writeFileInNewFolders(resources / "help/nl/index.html");
    EXPECT_EQ(helpPage(resources.path(), "de"), resources / "help/nl/index.html");
    test::writeFileInNewFolders(resources / "help/en/index.html");
    const struct {
        const char* language;
        const char* page;
    } cases[] = {{"nl", "help/nl/index.html"}, {"en", "help/en/index.html"}, {"de", "help/en/index.html"},
                 {"", "help/en/index.html"}};
    for (const auto& each : cases) {
        EXPECT_EQ(helpPage(resources.path(), each.language), resources / each.page) << each.language;
    }
}

}  // namespace
}  // namespace tovik
