// The sidebar of the main window: every recording of the shared library, newest first, under day
// headings, narrowed by the search text. One list view over a flat model of headings and rows,
// painted by a delegate with cached cassette thumbnails, so ten thousand recordings cost no
// widgets. Titles, previews and the query come from files and peers: they are drawn as plain
// text only.
#pragma once

#include "app/library/Library.h"
#include "app/files/RecordingDates.h"
#include "app/library/DaySections.h"

#include <QAbstractListModel>
#include <QCache>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QLabel;
class QMenu;
class QMessageBox;
class QTimer;

namespace tovik {

class LibraryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        FolderRole,
        DetailRole,
        PreviewRole,
        TranscriptRole,
        // The transcription under way in this recording: its fraction, -1 while none is known;
        // nothing when it is not being transcribed.
        TranscribingRole,
        // The recording still waits in the staging folder while sync is on.
        PendingRole,
        // The recording in progress: its running time as of the last tick; nothing while its
        // start is unknown.
        ElapsedRole,
    };
    enum Kind { heading, recording, recordingNow };

    // The recording in progress, pinned above the day sections while it has a title.
    struct RecordingNowRow {
        std::string title;
        std::optional<Date> started;
        bool operator==(const RecordingNowRow&) const = default;
    };

    explicit LibraryListModel(Library& library, QObject* parent = nullptr);

    // What the day titles are computed against; tests fix both.
    std::function<Date()> now;
    DayCalendar calendar = DayCalendar::current();
    std::string locale;
    // Whether a recording folder still waits to go into the sync folder.
    std::function<bool(const std::filesystem::path&)> isPending = [](const std::filesystem::path&) { return false; };

    // Every keystroke of the search field: one pass over the library's folded texts picks the rows.
    void setQuery(const QString& query);
    const QString& query() const { return query_; }
    // The library changed: its recordings and texts are taken again and the rows picked anew.
    void rebuild();
    // The transcription under way (its folder and fraction); its row's badge follows it.
    void setTranscribing(const std::optional<std::filesystem::path>& folder, std::optional<double> fraction);
    // The folder being transcribed while no fraction is known: its badge spins.
    std::optional<std::filesystem::path> spinning() const;
    // The recording in progress, or none: its row comes and goes with it.
    void setRecordingNow(const std::optional<RecordingNowRow>& row);
    const std::optional<RecordingNowRow>& recordingNowRow() const { return recordingNow_; }
    // The running time moves on to `now()`: only that row redraws.
    void tickRecordingNow();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The filtered recordings in list order, and where a folder's row is.
    size_t shownCount() const { return shown_.size(); }
    const Recording& shownAt(size_t index) const { return all()[shown_[index]]; }
    int rowOf(const std::filesystem::path& folder) const;
    const Recording* recordingAt(int row) const;
    // What a row needs in height: a heading, a recording with or without a preview, or the
    // recording in progress with or without its running time.
    enum class Shape { heading, plain, withPreview, recordingNow, recordingNowUntimed };
    Shape shapeAt(int row) const;
    std::vector<std::string> headings() const;
    Library& library() const { return library_; }

private:
    struct Row {
        // Into all(): the recording, or for a heading the first recording of its day; none for
        // the recording in progress.
        int position;
        Kind kind;
        bool operator==(const Row&) const = default;
    };
    void prepare();
    void pick();
    QString headingTitle(size_t position) const;
    QString detailLine(size_t position) const;

    Library& library_;
    QString query_;
    // Taken from the library at each change, beside each other: the recordings (the library's
    // own list, held rather than copied), their local days and their texts.
    const std::vector<Recording>& all() const { return listed_->recordings; }
    std::shared_ptr<const LibraryIndex::Listed> listed_;
    bool preparedLoaded_ = false;  // whether the library had loaded when the list was taken
    std::vector<int32_t> days_;
    std::vector<SharedTexts> texts_;
    std::unordered_map<std::string, size_t> positions_;  // by folder
    std::vector<size_t> shown_;                          // positions, after the query
    std::vector<Row> rows_;
    std::vector<int> rowOfPosition_;  // -1 where hidden
    // Formatted when first drawn: a heading's title and a row's detail line cost a date
    // formatter each.
    mutable std::unordered_map<int32_t, QString> dayTitles_;  // by local day
    int32_t titlesDay_ = 0;                                   // today, when they were formatted
    mutable std::vector<QString> details_;
    mutable std::unique_ptr<DateSkeletonFormat> detailDates_;  // for the locale and zone at the last change
    std::optional<std::filesystem::path> transcribing_;
    std::optional<double> fraction_;
    std::optional<RecordingNowRow> recordingNow_;
    QString elapsed_;  // the recording in progress's running time at the last tick
};

class LibraryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit LibraryRowDelegate(std::function<bool(const std::filesystem::path&)> isSelected, QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The cassette drawn once per title, colour, length, appearance and pixel ratio.
    QPixmap thumbnail(const Recording& recording, bool dark, qreal pixelRatio) const;
    int cachedThumbnails() const { return thumbnails_.size(); }
    // The spinner's turn, moved on by the list's timer while a spinner shows.
    int spinnerStep = 0;

private:
    void paintRecordingNow(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    struct Heights {
        QFont font;
        int heading = 0, plain = 0, withPreview = 0, recordingNow = 0, recordingNowUntimed = 0;
    };
    const Heights& heights(const QFont& font) const;

    std::function<bool(const std::filesystem::path&)> isSelected_;
    mutable QCache<QString, QPixmap> thumbnails_{400};
    mutable Heights heights_;
};

class LibraryList : public QListView {
    Q_OBJECT
public:
    explicit LibraryList(Library& library, QWidget* parent = nullptr);

    LibraryListModel& listModel() { return *model_; }
    const std::optional<std::filesystem::path>& selection() const { return selection_; }
    void selectFolder(const std::optional<std::filesystem::path>& folder);
    void setQuery(const QString& query);

    // The text over the list when it has nothing to show; empty when the rows speak.
    QString overlayText() const;
    const QLabel& overlay() const { return *overlay_; }

    // The row's context menu ("Verwijder…", greyed while the recording is busy); the caller
    // owns it. None for a heading.
    QMenu* makeContextMenu(int row);
    // The question before a recording goes to the trash; its answer moves it there. Refused
    // (nothing shown) while the recording is busy.
    void askToDelete(const Recording& recording);
    // The question or the error alert on screen, if any.
    QMessageBox* dialog() const { return dialog_; }

    // The transcription under way, from the application's activity: its row shows the fraction
    // or, while none is known, a spinner that turns only while it is on screen.
    void setTranscribing(const std::optional<std::filesystem::path>& folder, std::optional<double> fraction);
    bool spinnerRunning() const;

    // The application's recording: while it runs and has a title its row is pinned on top, its
    // running time kept by a timer of its own that runs only while the row shows.
    void setRecording(bool isRecording, const std::optional<std::string>& title, const std::optional<Date>& started);
    const QTimer& recordingNowTimer() const { return *recordingNowTimer_; }

    // Whether sync is on: the question then says the recording leaves the other devices too.
    std::function<bool()> syncIsOn = [] { return false; };
    // A recording went to the trash (the player forgets it).
    std::function<void(const Recording&)> trashed = [](const Recording&) {};

signals:
    void selectedFolderChanged(const std::optional<std::filesystem::path>& folder);
    // The row of the recording in progress was clicked: the window shows the recorder.
    void recorderRequested();
    // The question or the error alert came up or went away.
    void dialogChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void moveSelection(int step);
    // The view's current and selected row follow selection_.
    void followSelection();
    void updateOverlay();
    void trash(const Recording& recording);
    void showDialog(QMessageBox* box);
    void updateSpinner();
    void armRecordingNow();

    LibraryListModel* model_;
    std::optional<std::filesystem::path> selection_;
    Qt::MouseButton pressedButton_ = Qt::NoButton;
    QLabel* overlay_;
    QMessageBox* dialog_ = nullptr;
    QTimer* spinner_;
    bool isRecording_ = false;
    QTimer* recordingNowTimer_;
};

}  // namespace tovik
