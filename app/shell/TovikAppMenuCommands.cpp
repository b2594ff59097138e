// The commands the tray and the menu bar share beyond recording: the help pages and sharing the
// current recording as a web page.
#include "app/shell/TovikApp.h"

#include "app/export/ShareTexts.h"
#include "app/export/WebPageFile.h"
#include "app/files/RecordingDates.h"
#include "app/models/DirectConfig.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/presentation/Activity.h"
#include "app/shell/ShareMenu.h"
#include "app/strings/StringTable.h"
#include "app/summaries/SummaryTemplates.h"
#include "app/threads/HandOff.h"

#include <QCursor>
#include <QProcess>
#include <QThreadPool>
#include <QUrl>

#include <cstdio>
#include <variant>

namespace tovik {

// Carries out menu commands that end in another program or a new file. Help runs from the language
// to a page on disk, then to a file address that xdg-open receives. Sharing a web page and making
// a template follow one pattern: a background job returns either a path or an error text in a
// variant, and the follow-up step shows the error or goes on with the file. The job turns its
// exceptions into text itself, so that a failure reaches the user as a question.
std::optional<std::filesystem::path> helpPage(const std::filesystem::path& resources, const std::string& language) {
    // Dutch and English are written; another language reads the English page.
    for (const std::string& code : {language, std::string("en"), std::string("nl")}) {
        // For "fr" the tries are help/fr, help/en and help/nl. Dutch closes the list so that some
        // page still opens when the English one is absent.
        auto page = resources / "help" / code / "index.html";
        std::error_code error;
        // The overload with an error code gives false for a missing or unreadable path instead of
        // throwing, so the loop moves on to the next language.
        if (std::filesystem::is_regular_file(page, error)) {
            return page;
        }
    }
    return std::nullopt;
}

void TovikApp::showHelp() {
    sharedDefaults().setBool(PreferenceKey::helpOpened, true);
    // The menu is refreshed only when the subtitle was still showing; later openings change
    // nothing in it.
    if (helpSubtitle_) {
        helpSubtitle_ = false;
        refreshStatusMenu();
    }
    openHelp({});
}

void TovikApp::showTemplateHelp() { openHelp("templates"); }

// An empty anchor opens the top of the page; "templates" gives an address that ends in
// index.html#templates.
void TovikApp::openHelp(const std::string& anchor) {
    const auto page = helpPage(DirectConfig::resourcesFolder(), preferredLanguageCode());
    if (!page) {
        std::fprintf(stderr, "Tovik: no help pages in %s\n", (DirectConfig::resourcesFolder() / "help").c_str());
        return;
    }
    QUrl address = QUrl::fromLocalFile(QString::fromStdString(page->string()));
    if (!anchor.empty()) {
        address.setFragment(QString::fromStdString(anchor));
    }
    // This tells only whether xdg-open started, not whether a browser showed the page. The address
    // is passed fully encoded, so spaces in the path do not break it.
    if (!QProcess::startDetached("xdg-open", {address.toString(QUrl::FullyEncoded)})) {
        std::fprintf(stderr, "Tovik: xdg-open did not start for the help\n");
    }
}

void TovikApp::shareWebPage() {
    // The transcript is fixed here and copied into both steps below, so choosing another recording
    // during the export does not change which one is shared.
    const auto transcript = currentTranscript();
    if (!transcript) {
        return;
    }
    const int answer =
        ask({localizedText("export.share", "Deel als webpagina…"),
             localizedText("export.text",
                           "Eén bestand met speler, transcript, samenvattingen en de audio. Werkt in elke browser, ook "
                           "offline. Compact maakt de audio kleiner, zodat het in een mail past."),
             {localizedText("export.compact", "Compact"), localizedText("export.full", "Zoals opgenomen"),
              localizedText("button.cancel", "Annuleer")}});
    // "Annuleer", Escape and a closed question build nothing.
    if (answer != 0 && answer != 1) {
        return;
    }
    // The order of the buttons gives the answer its meaning: 0 is compact and 1 is as recorded,
    // while 2, the cancel button, has already returned above. Reordering the list means changing
    // both tests.
    const bool compact = answer == 0;
    using Result = std::variant<std::filesystem::path, std::string>;
    runInBackground(
        *QThreadPool::globalInstance(), this,
        [file = *transcript, compact]() -> Result {
            try {
                return makeWebPageFile(file, compact);
            } catch (const std::exception& failure) {
                return std::string(failure.what());
            }
        },
        [this, file = *transcript](Result result) {
            if (const auto* failure = std::get_if<std::string>(&result)) {
                ask({localizedText("export.failed", "Audiopagina maken mislukt"), *failure, {"OK"}});
                return;
            }
            const auto page = std::get<std::filesystem::path>(result);
            const std::string title = recordingTitle(file);
            const auto date = std::chrono::time_point_cast<std::chrono::system_clock::duration>(recordingDate(file));
            ShareItem item{page, title,
                           plainShareMessage(ShareText::Content::webPage, title, date, preferredLocale())};
            // A share menu left from an earlier export is closed before shareMenu_ points to the
            // new one.
            if (shareMenu_) {
                shareMenu_->close();
            }
            shareMenu_ = new ShareMenu(std::move(item), services_.openWithDesktop);
            // The state is announced when the menu opens and again when it hides, so listeners
            // that look at shareMenu() can follow both.
            connect(shareMenu_, &QMenu::aboutToHide, this, [this] { Q_EMIT stateChanged(); });
            shareMenu_->popup(QCursor::pos());
            Q_EMIT stateChanged();
        });
}

void TovikApp::openFolder() {
    const auto root = libraryRoot();
    std::error_code ignored;
    // Made first, so that there is a folder to open before the first recording. An error is not
    // handled here: openOrExplain is called either way.
    std::filesystem::create_directories(root, ignored);
    openOrExplain(root);
}

// The folder and the language are read before the background job starts, so the job works on
// copies and does not touch this object.
void TovikApp::newTemplate() {
    const auto folder = templatesFolderWithExamples();
    const std::string language = preferredLanguageCode();
    using Result = std::variant<std::filesystem::path, std::string>;
    runInBackground(
        *QThreadPool::globalInstance(), this,
        [folder, language]() -> Result {
            try {
                return Summaries::createTemplate(folder, language);
            } catch (const std::exception& failure) {
                return std::string(failure.what());
            }
        },
        [this](Result result) {
            if (const auto* failure = std::get_if<std::string>(&result)) {
                ask({localizedText("templates.newFailed", "Template niet gemaakt"), *failure, {"OK"}});
                return;
            }
            const auto made = std::get<std::filesystem::path>(result);
            // The new template is opened only after the names have been refreshed, so the list
            // already knows it by the time the user edits it.
            Activity::shared().refreshTemplateNames([this, made] {
                // Without an editor for the file, its folder shows it.
                if (!services_.openWithDesktop(made)) {
                    openOrExplain(made.parent_path());
                }
            });
        });
}

QMenu* TovikApp::shareMenu() const { return shareMenu_; }

void TovikApp::refreshShortcutTexts() {
    refreshHotKeyTexts();
    refreshStatusMenu();
}

}  // namespace tovik
