// The storage tab over a real preferences file and sync folder, with the shell's actions played
// by small fakes that change the same preferences: which card shows, the folder as "~/…", the
// default button, the switch's availability and its spring-back when the shell refuses.
#include "app/files/RecordingsFolder.h"
#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"
#include "app/ui/StorageSettingsView.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;

class StorageSettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::offscreenApplication();
        setLanguage("nl");
        fs::create_directories(home);
    }
    // The view over the current preferences; the shell's actions change them as the shell would.
    std::unique_ptr<StorageSettingsView> makeView() {
        StorageSettingsView::Actions actions;
        actions.chooseFolder = [this](bool useDefault) {
            if (!useDefault && !panelAnswer) return false;
            setOutputFolder(useDefault ? std::nullopt : panelAnswer, prefs);
            return true;
        };
        actions.setSync = [this](bool wanted) {
            if (!shellAgrees) return prefs.boolValue(PreferenceKey::iCloudSync).value_or(false);
            prefs.setBool(PreferenceKey::iCloudSync, wanted);
            return wanted;
        };
        actions.chooseSyncFolder = [this] {
            if (!panelAnswer) return false;
            sync.setChosenFolder(*panelAnswer);
            return true;
        };
        auto view = std::make_unique<StorageSettingsView>(prefs, sync, std::move(actions));
        view->show();
        return view;
    }

    test::TempDir dir;
    fs::path home = dir / "home";
    test::ScopedEnvironment homeVariable{"HOME", home.string()};
    test::ScopedEnvironment configVariable{"XDG_CONFIG_HOME", (home / ".config").string()};
    Preferences prefs{dir / "prefs.json"};
    SyncFolder sync{prefs, dir / "Staging"};
    std::optional<fs::path> panelAnswer;
    bool shellAgrees = true;
};

TEST_F(StorageSettingsViewTest, TheFolderCardShowsTheFolderFromHomeAndOffersTheDefaultOnlyElsewhere) {
    auto view = makeView();
    EXPECT_EQ(view->folderLabel()->text().toStdString(), "~/Music/Tovik");
    EXPECT_FALSE(view->defaultFolderButton()->isVisibleTo(view.get()));

    panelAnswer = home / "Other";
    QTest::mouseClick(view->changeFolderButton(), Qt::LeftButton);
    EXPECT_EQ(view->folderLabel()->text().toStdString(), "~/Other");
    EXPECT_TRUE(view->defaultFolderButton()->isVisibleTo(view.get()));

    panelAnswer.reset();  // the panel cancelled: nothing changes
    QTest::mouseClick(view->changeFolderButton(), Qt::LeftButton);
    EXPECT_EQ(view->folderLabel()->text().toStdString(), "~/Other");

    panelAnswer = dir / "Elsewhere";
    QTest::mouseClick(view->changeFolderButton(), Qt::LeftButton);
    EXPECT_EQ(view->folderLabel()->text().toStdString(), (dir / "Elsewhere").string()) << "outside the home folder";

    QTest::mouseClick(view->defaultFolderButton(), Qt::LeftButton);
    EXPECT_EQ(view->folderLabel()->text().toStdString(), "~/Music/Tovik");
    EXPECT_FALSE(view->defaultFolderButton()->isVisibleTo(view.get()));
}

// The default follows the desktop's music folder: with XDG_MUSIC_DIR elsewhere (user-dirs.dirs)
// the button names that folder, and choosing it makes it the recordings folder.
TEST_F(StorageSettingsViewTest, TheDefaultButtonNamesTheDesktopsMusicFolderAndUsesIt) {
    test::writeFileInNewFolders(home / ".config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Muziek\"\n");
    panelAnswer = home / "Other";
    setOutputFolder(panelAnswer, prefs);
    auto view = makeView();
    ASSERT_TRUE(view->defaultFolderButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->defaultFolderButton()->text().toStdString(), "Gebruik ~/Muziek/Tovik");
    QTest::mouseClick(view->defaultFolderButton(), Qt::LeftButton);
    EXPECT_EQ(outputFolder(prefs), home / "Muziek" / "Tovik");
    EXPECT_EQ(view->folderLabel()->text().toStdString(), "~/Muziek/Tovik");
    EXPECT_FALSE(view->defaultFolderButton()->isVisibleTo(view.get()));
}

TEST_F(StorageSettingsViewTest, WithoutASyncFolderTheSwitchWaitsForOneToBeChosen) {
    auto view = makeView();
    EXPECT_FALSE(view->syncToggle()->isEnabled());
    // This tab is the settings: its footer points to the button above, not to "Instellingen".
    EXPECT_EQ(view->syncFootnote()->text().toStdString(),
              "Kies hierboven een map die je synchronisatieprogramma bijhoudt.");
    EXPECT_EQ(view->chooseSyncFolderButton()->text().toStdString(), "Kies synchronisatiemap…");

    panelAnswer = home / "Sync";
    fs::create_directories(*panelAnswer);
    QTest::mouseClick(view->chooseSyncFolderButton(), Qt::LeftButton);
    EXPECT_EQ(prefs.stringValue(PreferenceKey::syncFolder), panelAnswer->string());
    EXPECT_EQ(view->syncFolderLabel()->text().toStdString(), "~/Sync");
    EXPECT_TRUE(view->syncToggle()->isEnabled());
    EXPECT_EQ(view->syncFootnote()->text().toStdString(),
              "Opnames, transcripten en samenvattingen staan in de synchronisatiemap en synchroniseren met je andere "
              "apparaten.");
}

TEST_F(StorageSettingsViewTest, TheSwitchShowsWhatTheShellDecidedAndHidesTheFolderCardWhileOn) {
    fs::create_directories(home / "Sync");
    sync.setChosenFolder(home / "Sync");
    auto view = makeView();

    shellAgrees = false;  // busy, or the question cancelled
    QTest::mouseClick(view->syncToggle(), Qt::LeftButton);
    EXPECT_FALSE(view->syncToggle()->isChecked()) << "springs back";
    EXPECT_TRUE(view->folderCard()->isVisibleTo(view.get()));

    shellAgrees = true;
    QTest::mouseClick(view->syncToggle(), Qt::LeftButton);
    EXPECT_TRUE(view->syncToggle()->isChecked());
    EXPECT_FALSE(view->folderCard()->isVisibleTo(view.get()));

    // The folder went away: the switch stays usable, so that sync can be switched off.
    fs::remove(home / "Sync");
    sync.setChosenFolder(home / "Sync");
    view->refreshSyncState();
    EXPECT_TRUE(view->syncToggle()->isEnabled());
    EXPECT_NE(view->syncFootnote()->text().toStdString().find("De synchronisatiemap is er niet"), std::string::npos);

    QTest::mouseClick(view->syncToggle(), Qt::LeftButton);
    EXPECT_FALSE(view->syncToggle()->isChecked());
    EXPECT_TRUE(view->folderCard()->isVisibleTo(view.get()));
    EXPECT_EQ(view->folderLabel()->text().toStdString(), "~/Music/Tovik");
    EXPECT_FALSE(view->syncToggle()->isEnabled()) << "off, and no folder to switch on to";
}

}  // namespace
}  // namespace tovik
