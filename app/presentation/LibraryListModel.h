// The rows of the library list: every recording of the shared library, newest first, under day
// headings, narrowed by the search text, with the recording in progress pinned on top. A flat
// model of headings and rows that the list's view and delegate draw.
#pragma once

#include "app/files/RecordingDates.h"
#include "app/library/DaySections.h"
#include "app/library/Library.h"

#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

}  // namespace tovik
