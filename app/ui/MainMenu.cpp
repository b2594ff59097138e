/*
 * Builds the menu bar and connects its entries to callbacks in commands_, to the focused text
 * field, or to the active window. Every item made here passes through the std::function overload
 * of add(), which also records its shortcut in commandKeys_. The event filter reads that list to
 * keep text fields from taking those keys, so the two have to stay in step. Titles and states that
 * vary come in from outside: mainMenuState() condenses the status menu into a plain value and
 * refresh() applies it. The template rows are instead fetched anew each time their menu opens.
 */
#include "app/ui/MainMenu.h"

#include "app/presentation/StatusMenu.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/updates/SoftwareUpdater.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <utility>

namespace tovik {
namespace {

QString menuTitle(std::string_view key, std::string_view value) { return literal(localizedText(key, value)); }

// Returns whether the widget is an Editor, not whether the command changed anything: undo with an
// empty history still gives true. The caller uses false to try the next editor class.
template <typename Editor>
bool edit(QWidget* widget, EditCommand command) {
    auto* editor = qobject_cast<Editor*>(widget);
    if (!editor) {
        return false;
    }
    switch (command) {
    case EditCommand::undo: editor->undo(); break;
    case EditCommand::redo: editor->redo(); break;
    case EditCommand::cut: editor->cut(); break;
    case EditCommand::copy: editor->copy(); break;
    case EditCommand::paste: editor->paste(); break;
    case EditCommand::selectAll: editor->selectAll(); break;
    }
    return true;
}

}  // namespace

// The braces fill the result by position, and four of the values are neighbouring title and key
// texts, so a swapped pair would still compile and show up only as wrong menu texts.
MainMenuState mainMenuState(const StatusMenu& statusMenu) {
    const StatusRow& record = statusMenu.row(StatusRowId::record);
    const StatusRow& dictate = statusMenu.row(StatusRowId::dictate);
    return {record.title, record.keys, dictate.title, dictate.keys, dictate.enabled,
            statusMenu.row(StatusRowId::summarize).visible};
}

void hideApplication() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The XEmbed tray icon is a window that bypasses the window manager: it stays, as do
        // popups and tooltips.
        const Qt::WindowType type = window->windowType();
        // Only visible ordinary windows and dialogs qualify. They are hidden rather than closed,
        // so no close event is sent and nothing is asked.
        if (window->isVisible() && (type == Qt::Window || type == Qt::Dialog) &&
            !window->windowFlags().testFlag(Qt::BypassWindowManagerHint)) {
            window->hide();
        }
    }
}

// The editor classes are tried in turn because QTextEdit and QPlainTextEdit do not derive from
// each other. With no focus, or focus on another kind of widget, the command does nothing.
void editFocusedWidget(EditCommand command) {
    QWidget* focused = QApplication::focusWidget();
    if (focused && !edit<QLineEdit>(focused, command) && !edit<QTextEdit>(focused, command)) {
        edit<QPlainTextEdit>(focused, command);
    }
}

MainMenu::MainMenu(MainMenuCommands commands, DirectUpdater& updater, QWidget* parent)
    : QMenuBar(parent), commands_(std::move(commands)) {
    using C = MainMenuCommands;
    QMenu* application = addMenu(QStringLiteral("Tovik"));
    add(application, localizedText("menu.about", "Over Tovik"), &C::showAbout);
    application->addAction(updater.menuItem(
        literal(directLocalizedText("menu.checkForUpdates", "Zoek naar updates…")), application));
    application->addSeparator();
    add(application, localizedText("menu.settings", "Instellingen…"), &C::showSettings, QKeySequence("Ctrl+,"));
    application->addSeparator();
    add(application, localizedText("menu.hide", "Verberg Tovik"), [] { hideApplication(); }, QKeySequence("Ctrl+H"));
    add(application, localizedText("menu.quit", "Stop Tovik"), &C::quit, QKeySequence("Ctrl+Q"));

    QMenu* file = addMenu(menuTitle("menu.file", "Archief"));
    record_ = add(file, localizedText("menu.record.start", "Start opname"), &C::toggleRecording);
    dictate_ = add(file, localizedText("menu.dictate.start", "Start dicteren"), &C::dictate);
    add(file, localizedText("menu.transcribeFile", "Transcribeer bestand…"), &C::transcribeFile, QKeySequence("Ctrl+O"));
    file->addSeparator();
    add(file, localizedText("menu.openFolder", "Open opnamemap"), &C::openFolder);
    file->addSeparator();
    add(file, localizedText("window.print", "Druk af…"), &C::print, QKeySequence("Ctrl+P"));
    connect(file, &QMenu::aboutToShow, this, [this] {
        if (commands_.fileMenuWillShow) commands_.fileMenuWillShow();
    });

    QMenu* summarize = addMenu(menuTitle("menu.summarize", "Samenvatten"));
    summarize_ = summarize->menuAction();
    QAction* newTemplate = add(summarize, localizedText("menu.templates.new", "Nieuw template"), &C::newTemplate);
    connect(summarize, &QMenu::aboutToShow, this, [this, summarize, newTemplate] {
        // The list is emptied before the old rows go, so templateRows_ holds no stale pointers
        // even when the handler returns early below. removeAction() only detaches a row;
        // deleteLater() frees it once control is back in the event loop.
        for (QAction* row : std::exchange(templateRows_, {})) {
            summarize->removeAction(row);
            row->deleteLater();
        }
        if (!commands_.summarizeChoices) return;
        const SummarizeChoices choices = commands_.summarizeChoices();
        for (const std::string& name : choices.templates) {
            auto* row = new QAction(literal(name), summarize);
            row->setEnabled(choices.enabled);
            // The name is captured by value, since choices is gone by the time a row is clicked.
            connect(row, &QAction::triggered, this, [this, name] {
                if (commands_.summarize) commands_.summarize(name);
            });
            templateRows_.push_back(row);
        }
        // Without templates there is no separator either. With templates A and B the list becomes
        // A, B, separator, and goes in as a block above newTemplate, which therefore has to stay
        // in this menu.
        if (templateRows_.isEmpty()) return;
        templateRows_.push_back(new QAction(summarize));
        templateRows_.back()->setSeparator(true);
        summarize->insertActions(newTemplate, templateRows_);
    });
    add(summarize, localizedText("menu.summarize.folder", "Open templatemap"), &C::openTemplates);
    summarize->addSeparator();
    add(summarize, localizedText("menu.templates.help", "Hulp bij templates"), &C::showTemplateHelp);
    // Hidden until refresh() receives a state with summariesAvailable set.
    summarize_->setVisible(false);

    QMenu* editMenu = addMenu(menuTitle("menu.edit", "Wijzig"));
    const auto editItem = [&](std::string_view key, std::string_view value, EditCommand command, const char* keys) {
        add(editMenu, localizedText(key, value), [command] { editFocusedWidget(command); }, QKeySequence(keys));
        // Takes back the key that add() has just recorded, so a focused text field may still
        // handle Ctrl+Z or Ctrl+C itself. This relies on keys being non-empty; otherwise add()
        // records nothing and another command's key would be dropped.
        commandKeys_.removeLast();
    };
    editItem("menu.undo", "Herstel", EditCommand::undo, "Ctrl+Z");
    editItem("menu.redo", "Opnieuw", EditCommand::redo, "Ctrl+Shift+Z");
    editMenu->addSeparator();
    editItem("menu.cut", "Knip", EditCommand::cut, "Ctrl+X");
    editItem("menu.copy", "Kopieer", EditCommand::copy, "Ctrl+C");
    editItem("menu.paste", "Plak", EditCommand::paste, "Ctrl+V");
    editItem("menu.selectAll", "Selecteer alles", EditCommand::selectAll, "Ctrl+A");
    editMenu->addSeparator();
    add(editMenu, localizedText("menu.find", "Zoek…"), &C::find, QKeySequence("Ctrl+F"));

    QMenu* window = addMenu(menuTitle("menu.window", "Venster"));
    add(window, localizedText("menu.minimize", "Minimaliseer"), [] {
        // The active window can be a dialog instead of the menu's own window, and is null when the
        // application has no active window.
        if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
    }, QKeySequence("Ctrl+M"));
    add(window, localizedText("menu.close", "Sluit"), [] {
        if (QWidget* active = QApplication::activeWindow()) active->close();
    }, QKeySequence("Ctrl+W"));

    QMenu* help = addMenu(menuTitle("menu.help", "Help"));
    add(help, localizedText("menu.helpBook", "Tovik-help"), &C::showHelp, QKeySequence("Ctrl+?"));
    // Installed on the application, the filter sees events for its widgets wherever the focus is,
    // not just those sent to the menu bar.
    QApplication::instance()->installEventFilter(this);
}

// Returning true withholds the override event from the widget, which then cannot accept it and
// claim the key, so the menu shortcut fires. Widgets in other top-level windows, such as dialogs,
// keep their keys.
bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    // A line edit claims Ctrl+H, Ctrl+F, Ctrl+P and other Ctrl keys of its own (the Emacs
    // bindings of X11): the window's commands come first, as the menu shows them.
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window()) {
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        if (commandKeys_.contains(pressed)) return true;
    }
    return QMenuBar::eventFilter(watched, event);
}

// Takes a pointer to a member of MainMenuCommands, so a callback that is not set makes the item do
// nothing when chosen.
QAction* MainMenu::add(QMenu* menu, const std::string& title, std::function<void()> MainMenuCommands::*command,
                       const QKeySequence& keys) {
    // Looked up when chosen: the commands may be set after the menu was made.
    return add(menu, title, [this, command] {
        if (const auto& run = commands_.*command) run();
    }, keys);
}

// The action is called without a check and so must not be empty. Items without a shortcut stay out
// of commandKeys_.
QAction* MainMenu::add(QMenu* menu, const std::string& title, std::function<void()> action, const QKeySequence& keys) {
    QAction* item = menu->addAction(literal(title));
    item->setShortcut(keys);
    if (!keys.isEmpty()) commandKeys_.push_back(keys);
    connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
    return item;
}

// Follows the order of the bar and includes a hidden menu too, as visibility is not tested.
QList<QMenu*> MainMenu::menus() const {
    QList<QMenu*> found;
    for (QAction* action : actions()) {
        if (action->menu()) found.push_back(action->menu());
    }
    return found;
}

void MainMenu::refresh(const MainMenuState& state) {
    const auto withKeys = [](const std::string& title, const std::string& keys) {
        // QMenu draws what follows a tab in the shortcut column: "Start opname" with keys "F9"
        // becomes "Start opname", tab, "F9". This is display only; no shortcut is set on the item,
        // and the filter does not know the key.
        return literal(title) + (keys.empty() ? QString() : '\t' + QString::fromStdString(keys));
    };
    record_->setText(withKeys(state.recordTitle, state.recordKeys));
    dictate_->setText(withKeys(state.dictateTitle, state.dictateKeys));
    dictate_->setEnabled(state.dictateEnabled);
    summarize_->setVisible(state.summariesAvailable);
}

}  // namespace tovik

#include "moc_MainMenu.cpp"
