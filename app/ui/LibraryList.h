// The sidebar of the main window: every recording of the shared library, newest first, under day
// headings, narrowed by the search text. One list view over the flat model of headings and rows
// (LibraryListModel), painted by a delegate with cached cassette thumbnails, so ten thousand
// recordings cost no widgets. Titles, previews and the query come from files and peers: they are
// drawn as plain text only.
#pragma once

#include "app/files/RecordingDates.h"
#include "app/library/Library.h"
#include "app/presentation/LibraryListModel.h"

#include <QCache>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QMenu;
class QMessageBox;
class QTimer;

namespace tovik {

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
