// The main window's menu bar: Tovik, Archief, Samenvatten, Wijzig, Venster and Help. It repeats
// the tray's most used commands with the usual Ctrl shortcuts (local to the window), sends the
// edit commands to the widget that has the keyboard focus, and carries the help. The record and
// dictate items show their global combinations as text only: the global grab takes those keys,
// so the menu must not claim them as shortcuts of its own.
#pragma once

#include <QMenuBar>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;

namespace tovik {

class DirectUpdater;
class StatusMenu;

// The templates the Samenvatten menu offers when it opens, and whether the window shows a
// transcript they can summarise now.
struct SummarizeChoices {
    std::vector<std::string> templates;
    bool enabled = false;
};

// What the items do; a command left empty does nothing (its target is not there).
struct MainMenuCommands {
    std::function<void()> showAbout;
    std::function<void()> showSettings;
    std::function<void()> quit;
    std::function<void()> toggleRecording;
    std::function<void()> dictate;
    std::function<void()> transcribeFile;
    std::function<void()> openFolder;
    std::function<void()> print;
    std::function<void()> newTemplate;
    std::function<void()> openTemplates;
    std::function<void()> showTemplateHelp;
    std::function<void()> find;
    std::function<void()> showHelp;
    // The Archief menu is about to open: the combinations' texts may have changed since.
    std::function<void()> fileMenuWillShow;
    // The Samenvatten menu is about to open; a template chosen in it summarises the recording the
    // window shows.
    std::function<SummarizeChoices()> summarizeChoices;
    std::function<void(const std::string& templateName)> summarize;
};

// The window's find and print notices: the recording view answers them; while nothing listens
// they do nothing. The program makes one for the run.
class WindowNotices : public QObject {
    Q_OBJECT
signals:
    void find();
    void print();
};

// The three items that follow the application's state.
struct MainMenuState {
    std::string recordTitle = "Start opname";
    std::string recordKeys;
    std::string dictateTitle = "Start dicteren";
    std::string dictateKeys;
    bool dictateEnabled = true;
    bool summariesAvailable = false;
};

// The state as the tray menu shows it after its last refresh.
MainMenuState mainMenuState(const StatusMenu& statusMenu);

class MainMenu : public QMenuBar {
    Q_OBJECT
public:
    // The Tovik menu's check-for-updates item is one of `updater`'s.
    MainMenu(MainMenuCommands commands, DirectUpdater& updater, QWidget* parent = nullptr);

    void refresh(const MainMenuState& state);

    // The six menus in order: Tovik, Archief, Samenvatten, Wijzig, Venster, Help.
    QList<QMenu*> menus() const;
    QAction* recordItem() const { return record_; }
    QAction* dictateItem() const { return dictate_; }
    QAction* summarizeItem() const { return summarize_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* add(QMenu* menu, const std::string& title, std::function<void()> MainMenuCommands::*command,
                 const QKeySequence& keys = {});
    QAction* add(QMenu* menu, const std::string& title, std::function<void()> action, const QKeySequence& keys = {});

    MainMenuCommands commands_;
    // The window's own command keys; the edit keys are left to the focused field.
    QList<QKeySequence> commandKeys_;
    QAction* record_ = nullptr;
    QAction* dictate_ = nullptr;
    QAction* summarize_ = nullptr;
    // The template rows above the menu's own, made anew each time it opens.
    QList<QAction*> templateRows_;
};

// Hides every window of the application; the tray stays.
void hideApplication();

// The edit commands on the widget with the keyboard focus: line edits and text views; anything
// else ignores them.
enum class EditCommand { undo, redo, cut, copy, paste, selectAll };
void editFocusedWidget(EditCommand command);

}  // namespace tovik
