#include "app/program/AppMainMenu.h"

#include "app/library/Library.h"
#include "app/presentation/Activity.h"
#include "app/shell/Dictation.h"
#include "app/shell/TovikApp.h"
#include "app/ui/AboutWindow.h"
#include "app/ui/MainWindowSelection.h"

namespace tovik {
namespace {

// The transcript of the recording the window shows.
std::optional<std::filesystem::path> shownTranscript(const MainWindowSelection& selection) {
    const auto& folder = selection.folder();
    if (!folder) return std::nullopt;
    for (const Recording& recording : Library::shared().recordings()) {
        if (recording.folder == *folder) return recording.transcript;
    }
    return std::nullopt;
}

}  // namespace

MainMenu* makeMainMenu(TovikApp& app, WindowNotices& notices, const MainWindowSelection& selection) {
    MainMenuCommands commands;
    commands.showAbout = [] { showAboutWindow(); };
    commands.showSettings = [&app] { app.context().services().openSettings(std::nullopt); };
    commands.quit = [&app] { app.termination().quit(); };
    commands.toggleRecording = [&app] { app.commands().toggleRecording(); };
    commands.transcribeFile = [&app] { app.commands().transcribeFile(); };
    commands.openFolder = [&app] { app.commands().openFolder(); };
    commands.newTemplate = [&app] { app.templates().newTemplate(); };
    commands.openTemplates = [&app] { app.templates().open(); };
    commands.showTemplateHelp = [&app] { app.help().showTemplateHelp(); };
    commands.showHelp = [&app] { app.help().showHelp(); };
    commands.fileMenuWillShow = [&app] { app.tray().refreshShortcutTexts(); };
    commands.summarizeChoices = [&selection] {
        auto& activity = Activity::shared();
        return SummarizeChoices{activity.templateNamesForMenu(), shownTranscript(selection) && !activity.summarizing()};
    };
    commands.summarize = [&selection](const std::string& templateName) {
        if (const auto transcript = shownTranscript(selection)) Activity::shared().summarize(*transcript, templateName);
    };
    commands.find = [&notices] { Q_EMIT notices.find(); };
    commands.print = [&notices] { Q_EMIT notices.print(); };
    commands.dictate = [&app] { app.dictation().controller().dictateFromMenu(); };
    auto* menu = new MainMenu(std::move(commands), app.updater());
    QObject::connect(&app, &TovikApp::stateChanged, menu,
                     [menu, &app] { menu->refresh(mainMenuState(app.tray().statusMenu())); });
    menu->refresh(mainMenuState(app.tray().statusMenu()));
    return menu;
}

}  // namespace tovik
