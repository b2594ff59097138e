// The two submenus that list what lies on disk, rebuilt each time they open: the newest
// transcripts to act on, and the summary templates.
#include "app/shell/TovikApp.h"

#include "app/files/RecordingDates.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/LibraryWatcher.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/presentation/Activity.h"
#include "app/shell/StatusMenuView.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/summaries/SummaryTemplates.h"

#include <QAction>
#include <QMenu>

namespace tovik {

// Fills each submenu from nothing: clear() removes the old actions, so a rebuild leaves no stale
// entries. A chosen transcript goes to chooseRecording and a template name to summarizeLast. Which
// template folder is used depends on the sync state, and the example templates are put there on
// the way, before the names are read.
void TovikApp::rebuildChooseMenu() {
    chooseMenu_->clear();
    const auto current = currentTranscript();
    // Without a current transcript this stays empty, and an empty optional equals no path, so no
    // entry gets a check mark. Both sides are standardized, so that another spelling of the same
    // path still matches.
    const auto currentPath = current ? std::optional(standardizedPath(*current)) : std::nullopt;
    for (const auto& [transcript, date] : recentTranscripts(libraryRoot(), 8)) {
        QAction* item = chooseMenu_->addAction(literal(recordingTitle(transcript)));
        item->setCheckable(true);
        item->setChecked(currentPath == standardizedPath(transcript));
        // The capture names its own copy because transcript is a structured binding, which C++17
        // does not let a lambda capture directly.
        connect(item, &QAction::triggered, this, [this, transcript = transcript] { chooseRecording(transcript); });
    }
    // Tested before the entry for another file is added, since that entry would make the menu
    // count as filled.
    if (chooseMenu_->isEmpty()) {
        chooseMenu_->addAction(literal(localizedText("menu.choose.none", "Nog geen transcripten")))
            ->setEnabled(false);
    }
    chooseMenu_->addSeparator();
    connect(chooseMenu_->addAction(literal(localizedText("menu.choose.other", "Andere…"))),
            &QAction::triggered, this, [this] { chooseRecording(std::nullopt); });
}

// The synced folder is used only when sync exists, is on and knows its root. If one of these
// fails, as before the launch task has made sync_, the default folder is used.
std::filesystem::path TovikApp::templatesFolder() const {
    return sync_ && sync_->isOn() && sync_->root() ? Summaries::templatesFolder(*sync_->root())
                                                    : Summaries::templatesFolder();
}

// Returns the folder whether or not the examples were installed. With sync off they are installed
// at once; with sync on, only after the watcher has gathered the folder.
std::filesystem::path TovikApp::templatesFolderWithExamples() const {
    const auto folder = templatesFolder();
    // While the sync folder has not been gathered its templates may still arrive: writing the
    // examples now could duplicate what the user already has there.
    if (!(sync_ && sync_->isOn()) || LibraryWatcher::shared().gathered()) {
        Summaries::installExampleTemplates(folder, preferredLanguageCode(), sharedDefaults());
    }
    return folder;
}

void TovikApp::rebuildSummarizeMenu() {
    summarizeMenu_->clear();
    summarizeMenu_->addSection(literal(localizedText("menu.summarize.pick", "Kies een template")));
    const auto folder = templatesFolderWithExamples();
    // A copy of the names already known, so the menu can open without reading the disk. Only an
    // empty list is filled from the folder here.
    auto names = Activity::shared().templateNames();
    if (names.empty()) {
        for (const auto& found : Summaries::templates(folder)) {
            names.push_back(found.name);
        }
    }
    // This refresh serves a later opening: the loop below goes through the copy taken above.
    Activity::shared().refreshTemplateNames();
    probeSummaries();
    for (const auto& name : names) {
        QAction* item = summarizeMenu_->addAction(literal(name));
        // While a summary is being made the templates stay visible but cannot be picked, so a
        // second one is not started from here.
        item->setEnabled(!summarizing_);
        connect(item, &QAction::triggered, this, [this, name] { summarizeLast(name); });
    }
    if (names.empty()) {
        summarizeMenu_->addAction(literal(localizedText("menu.summarize.none", "Geen templates in de templatemap")))
            ->setEnabled(false);
    }
    summarizeMenu_->addSeparator();
    connect(summarizeMenu_->addAction(literal(localizedText("menu.summarize.folder", "Open templatemap"))),
            &QAction::triggered, this, [this] { openTemplatesFolder(); });
    connect(summarizeMenu_->addAction(literal(localizedText("menu.summarize.howTo", "Hoe maak ik een template?"))),
            &QAction::triggered, this, [this] { showTemplateHelp(); });
}

}  // namespace tovik
