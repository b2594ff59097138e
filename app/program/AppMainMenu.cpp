#include "app/program/AppMainMenu.h"

#include "app/shell/Dictation.h"
#include "app/shell/TovikApp.h"
#include "app/ui/AboutWindow.h"

namespace tovik {

MainMenu* makeMainMenu(TovikApp& app) {
    MainMenuCommands commands;
    commands.showAbout = [] { showAboutWindow(); };
    commands.showSettings = [&app] { app.showSettings(); };
    commands.quit = [&app] { app.quit(); };
    commands.toggleRecording = [&app] { app.toggleRecording(); };
    commands.transcribeFile = [&app] { app.transcribeFile(); };
    commands.openFolder = [&app] { app.openFolder(); };
    commands.newTemplate = [&app] { app.newTemplate(); };
    commands.openTemplates = [&app] { app.openTemplatesFolder(); };
    commands.showTemplateHelp = [&app] { app.showTemplateHelp(); };
    commands.showHelp = [&app] { app.showHelp(); };
    commands.fileMenuWillShow = [&app] { app.refreshShortcutTexts(); };
    commands.find = [] { Q_EMIT WindowNotices::shared().find(); };
    commands.print = [] { Q_EMIT WindowNotices::shared().print(); };
    commands.dictate = [&app] { app.dictation().dictateFromMenu(); };
    auto* menu = new MainMenu(std::move(commands));
    QObject::connect(&app, &TovikApp::stateChanged, menu, [menu, &app] { menu->refresh(mainMenuState(app.statusMenu())); });
    menu->refresh(mainMenuState(app.statusMenu()));
    return menu;
}

}  // namespace tovik
