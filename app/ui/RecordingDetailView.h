// The detail column of one recording: its header, cassette, transport and scrubber; the
// transcript that follows playback, with search, marker flags and copy; the summaries as tabs;
// markers with notes and undo; the share and "Meer" menus with their sheets. It watches its
// folder on disk (moved, changed, deleted) and reads its files off the main thread, applying only
// the newest read.
//
// The host gives it the recording and the application's shared player, library, activity and
// shared preferences, and learns of a move (onMoved) and a delete from the menu (onDeleted).
#pragma once

#include "app/export/ShareTexts.h"
#include "app/export/WebExport.h"
#include "app/files/Markers.h"
#include "app/library/Recording.h"
#include "app/transcripts/TranscriptDisplay.h"
#include "app/ui/ShareChooser.h"

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QProgressBar;
class QPrinter;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTextBrowser;
class QToolButton;
class QVBoxLayout;

namespace tovik {

class Activity;
class CassetteView;
class FolderWatch;
class Library;
class PlayerModel;
class Preferences;
class Scrubber;
class TranscriptSearchBar;
class TranscriptView;

class RecordingDetailView : public QWidget {
    Q_OBJECT
public:
    struct Loaded {
        std::filesystem::path json;
        Transcript transcript;
        std::vector<TranscriptTurn> turns;
    };
    // The tag of the one summary tab shown while there are no summaries; no template name can
    // start with a control character.
    static inline const std::string summaryPlaceholderTag = std::string("\x01") + "summary";
    static inline const std::string transcriptTag = "transcript";

    RecordingDetailView(const Recording& recording, PlayerModel& player, Library& library, Activity& activity,
                        Preferences& sharedPreferences, QWidget* parent = nullptr);
    ~RecordingDetailView() override;

    // The host's part.
    std::function<void(const std::filesystem::path&)> onMoved = [](const std::filesystem::path&) {};
    std::function<void()> onDeleted = [] {};
    // The library list's search text, carried over when the view opens (call before showing).
    void setSearchQuery(const std::string& query);
    // The main window's request to name the speakers; refused while the recording is busy.
    void requestNameSpeakers();
    // How an error is shown; by default a window-modal "Er ging iets mis" alert.
    std::function<void(const std::string&)> presentError;
    // The save panel: the chosen file, or none when cancelled. By default a file dialog.
    std::function<std::optional<std::filesystem::path>(const std::string& proposedName, const std::string& mimeType)>
        chooseSaveFile;
    // How a share menu for files is shown (tests choose an entry themselves).
    std::function<void(QMenu* menu)> presentShareMenu;
    // How long "Herstel" is offered after a marker was removed.
    std::chrono::milliseconds undoInterval{5000};
    // Readies the printer for a print; false cancels it. By default the print dialog.
    std::function<bool(QPrinter& printer)> choosePrinter;
    // Opens the help page of an anchor; the application installs it.
    std::function<void(const std::string& anchor)> openHelp = [](const std::string&) {};

    // State, as the other parts and the tests read it.
    const Recording& recording() const { return recording_; }
    const std::optional<Loaded>& loaded() const { return loaded_; }
    const std::optional<std::string>& loadError() const { return loadError_; }
    const std::vector<WebExport::Summary>& summaries() const { return summaries_; }
    const Markers& markers() const { return markers_; }
    bool canMark() const { return canMark_; }
    bool deletedElsewhere() const { return deletedElsewhere_; }
    const std::optional<std::string>& error() const { return error_; }
    void clearError() { error_.reset(); }
    const std::string& tab() const { return tab_; }
    void selectTab(const std::string& tag);
    QStringList tabTitles() const;
    bool isSearching() const { return searching_; }
    const std::string& query() const { return query_; }
    int matchIndex() const { return matchIndex_; }
    int exportsRunning() const { return exportsRunning_; }
    bool isBusy() const;
    bool isPlayerOnRecording() const;
    // Which of the main area's pages shows: "progress", "loaded", "loadError", "spinner", "prompt", "none".
    std::string mainArea() const;
    int reloads() const { return reloads_; }

    // Parts for tests and the rig.
    CassetteView& cassette() { return *cassette_; }
    Scrubber& scrubber() { return *scrubber_; }
    TranscriptView& transcriptView() { return *transcript_; }
    TranscriptSearchBar& searchBar() { return *searchBar_; }
    QTextBrowser& summaryBrowser() { return *summaryBody_; }
    QWidget& undoBanner() { return *banner_; }
    QPushButton& undoButton() { return *undoButton_; }
    QToolButton& shareButton() { return *shareButton_; }
    QToolButton& moreButton() { return *moreButton_; }
    QLabel& titleLabel() { return *title_; }
    QLabel& deletedLabel() { return *deleted_; }
    QLabel& timeLabel() { return *elapsed_; }
    QTabBar& tabBar() { return *tabs_; }
    QMenu& shareMenu();
    QMenu& moreMenu();

    // Actions.
    void reload();
    void find();
    void addMarker();
    void requestRemoval(double time);
    void undoRemoval();
    void saveNote(const std::string& text, double time);
    void editNote(double time);
    void beginShare(ShareAction action);
    void perform(ShareAction action, ShareFormat format, const ShareDocument& document);
    void shareFiles(const std::vector<std::filesystem::path>& files, ShareText::Content content);
    void shareAudio();
    void exportWebPage(bool compact);
    void openRename();
    void saveNameAndColor(const std::string& name, TapeColor color);
    void confirmDelete();
    void trashRecording();
    void revealInFileManager();
    void openSpeakerNaming();
    void summarize(const std::string& templateName);
    void copySummary();
    void copyTranscript();
    void setSearch(bool open, const std::string& query);

    // Whether a link of a summary may open: http, https and mailto only.
    static bool isOpenableSummaryLink(const QUrl& url);
    // The summary's blocks as rich text, every text escaped.
    static QString summaryHTML(const std::string& markdown);

signals:
    void reloaded();
    void markersUpdated();
    void shared();

private:
    void build();
    QWidget* buildPlayerArea();
    QWidget* buildLoadedPage();
    QWidget* buildPromptPage();
    void watchFolder();
    void folderMoved(const std::filesystem::path& to);
    void folderDeleted();
    void libraryListChanged();
    void notification(const QString& name);
    void refreshAll();
    void refreshPlayer();
    void refreshMainArea();
    void refreshTabs();
    void refreshTabContent();
    void refreshMarkers();
    void refreshMenus();
    void refreshSearch();
    void showError(const std::string& text);
    void updateMarkers(std::function<void(Markers&)> change, std::function<void(std::optional<Markers>)> then);
    void removeMarker(double time, std::optional<std::string> note);
    ShareDocument shareDocument(std::vector<WebExport::Summary> summaries, bool includesTranscript) const;
    void printDocument(const ShareDocument& document);
    std::filesystem::path writeShareFile(const QByteArray& data, const std::string& extension) const;
    void copyPDF(const QByteArray& data);
    void saveData(const QByteArray& data, const std::string& extension, const std::string& mimeType);
    QWidget* markerRow(double time, QWidget* parent);

    Recording recording_;
    PlayerModel& player_;
    Library& library_;
    Activity& activity_;
    Preferences& preferences_;

    std::optional<Loaded> loaded_;
    std::optional<std::string> loadError_;
    int reloadGeneration_ = 0;
    int reloads_ = 0;
    std::vector<WebExport::Summary> summaries_;
    std::string tab_ = transcriptTag;
    std::vector<std::string> tabTags_;
    bool searching_ = false;
    std::string query_;
    int matchIndex_ = 0;
    std::optional<std::string> error_;
    bool deletedElsewhere_ = false;
    int exportsRunning_ = 0;
    Markers markers_;
    bool canMark_ = false;
    struct RemovedMarker {
        int id = 0;
        double time = 0;
        std::optional<std::string> note;
    };
    std::optional<RemovedMarker> removed_;
    int removals_ = 0;
    bool choosing_ = false;
    bool ownRename_ = false;
    std::optional<Markers> shownMarkers_;

    FolderWatch* watch_ = nullptr;
    QLabel* title_;
    QLabel* date_;
    CassetteView* cassette_;
    QLabel* callout_;
    Scrubber* scrubber_;
    QLabel* elapsed_;
    QLabel* remaining_;
    QToolButton* rate_;
    QToolButton* back_;
    QPushButton* play_;
    QToolButton* forward_;
    QToolButton* mark_;
    QLabel* failure_;
    QLabel* downloading_;
    QLabel* exporting_;
    QLabel* deleted_;
    QToolButton* shareButton_;
    QToolButton* moreButton_;
    QStackedWidget* mainArea_;
    QWidget* progressPage_;
    QProgressBar* transcriptionBar_;
    QLabel* transcriptionStatus_;
    QLabel* transcriptionHint_;
    QWidget* loadedPage_;
    QTabBar* tabs_;
    QStackedWidget* tabContent_;
    QWidget* transcriptPage_;
    TranscriptSearchBar* searchBar_;
    TranscriptView* transcript_;
    QWidget* summaryPage_;
    QTextBrowser* summaryBody_;
    QToolButton* anotherSummary_;
    QWidget* summarizePromptPage_;
    QToolButton* summarizeButton_;
    QWidget* summaryProgressPage_;
    QProgressBar* summaryBar_;
    QLabel* summaryStatus_;
    QWidget* loadErrorPage_;
    QLabel* loadErrorText_;
    QPushButton* transcribeAgain_;
    QWidget* spinnerPage_;
    QWidget* promptPage_;
    QPushButton* transcribe_;
    QVBoxLayout* promptMarkers_;
    QWidget* nonePage_;
    QWidget* banner_;
    QPushButton* undoButton_;
    QMenu* shareMenu_ = nullptr;
    QMenu* moreMenu_ = nullptr;
};

}  // namespace tovik
