// The settings' storage tab: whether the library lives in the sync folder (which folder, and the
// switch), and, while sync is off, the recordings folder with its change and default buttons.
// The tab only asks the shell for a change and shows the outcome; the shell moves recordings,
// asks its questions and opens its panels. A settings window hosts it as one of its tabs.
#pragma once

#include "app/library/SyncFolder.h"
#include "app/ui/SettingsBlocks.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace tovik {

class Preferences;

class StorageSettingsView : public QWidget {
    Q_OBJECT
public:
    // What only the shell can do; each answers as its action in TovikApp does.
    struct Actions {
        // Use the default folder (true) or pick one; true when the folder changed.
        std::function<bool(bool useDefault)> chooseFolder;
        // The wanted sync state; answers the state the switch must show afterwards.
        std::function<bool(bool wanted)> setSync;
        // Picks the sync folder; true when one was stored.
        std::function<bool()> chooseSyncFolder;
    };

    StorageSettingsView(Preferences& shared, const SyncFolder& sync, Actions actions, QWidget* parent = nullptr);

    // Reads the sync preference, the sync folder's availability and the library root again.
    void refreshSyncState();

    // What the tab shows, for tests and the test rig.
    bool syncOn() const { return syncOn_; }
    RowToggle* syncToggle() const { return syncToggle_; }
    QPushButton* chooseSyncFolderButton() const { return chooseSyncButton_; }
    QLabel* syncFolderLabel() const { return syncFolderLabel_; }
    QLabel* syncFootnote() const { return syncFooter_; }
    QWidget* folderCard() const { return folderCard_; }
    QLabel* folderLabel() const { return folderLabel_; }
    QPushButton* changeFolderButton() const { return changeButton_; }
    QPushButton* defaultFolderButton() const { return defaultButton_; }

private:
    void syncToggled(bool wanted);
    void changeFolder(bool useDefault);
    void chooseSyncFolder();
    void showState();

    Preferences& shared_;
    const SyncFolder& sync_;
    Actions actions_;
    bool syncOn_ = false;
    SyncFolder::Availability availability_ = SyncFolder::Availability::noAccount;
    std::filesystem::path folder_;

    RowToggle* syncToggle_ = nullptr;
    QLabel* syncFolderLabel_ = nullptr;
    QPushButton* chooseSyncButton_ = nullptr;
    QLabel* syncFooter_ = nullptr;
    QWidget* folderCard_ = nullptr;
    QLabel* folderLabel_ = nullptr;
    QPushButton* changeButton_ = nullptr;
    QWidget* defaultRow_ = nullptr;
    QPushButton* defaultButton_ = nullptr;
};

}  // namespace tovik
