#include "app/presentation/LibraryListModel.h"

#include "app/drawing/CassetteState.h"
#include "app/strings/LocaleFormat.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"

#include <chrono>

namespace tovik {

LibraryListModel::LibraryListModel(Library& library, QObject* parent)
    : QAbstractListModel(parent),
      now([] { return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()); }),
      locale(preferredLocale()),
      library_(library) {
    for (auto signal : {&Library::recordingsChanged, &Library::searchTextsChanged, &Library::previewsChanged})
        connect(&library_, signal, this, &LibraryListModel::rebuild);
    // The first list comes with the load: built from it already, the rows stay.
    connect(&library_, &Library::hasLoadedChanged, this, [this] {
        if (!preparedLoaded_) rebuild();
    });
    rebuild();
}

void LibraryListModel::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    pick();
}

void LibraryListModel::rebuild() {
    prepare();
    pick();
}

void LibraryListModel::prepare() {
    preparedLoaded_ = library_.hasLoaded();
    listed_ = library_.listed();
    texts_ = library_.listedTexts();
    texts_.resize(all().size());
    const DayNumbers dayOf(calendar.timeZone);
    days_.resize(all().size());
    positions_.clear();
    positions_.reserve(all().size());
    for (size_t i = 0; i < all().size(); ++i) {
        days_[i] = dayOf(all()[i].date);
        positions_.emplace(all()[i].folder.string(), i);
    }
    details_.assign(all().size(), QString());
    detailDates_.reset();
    dayTitles_.clear();
}

void LibraryListModel::pick() {
    // Titles name days relative to today: kept while today stays the same day.
    const int32_t today = DayNumbers(calendar.timeZone)(now());
    if (today != titlesDay_) dayTitles_.clear();
    titlesDay_ = today;
    std::vector<size_t> shown = library_.recordings().size() == all().size()
                                    ? library_.filteredPositions(query_.toStdString())
                                    : std::vector<size_t>{};
    std::vector<Row> rows;
    rows.reserve(shown.size() + 64);
    // The recording in progress stays on top whatever the query.
    if (recordingNow_) rows.push_back({-1, recordingNow});
    std::vector<int> rowOfPosition(all().size(), -1);
    for (size_t i = 0; i < shown.size(); ++i) {
        const size_t position = shown[i];
        if (i == 0 || days_[position] != days_[shown[i - 1]]) rows.push_back({int(position), heading});
        rowOfPosition[position] = int(rows.size());
        rows.push_back({int(position), recording});
    }
    // Texts and previews that arrive, a rescan that finds the same rows, or a new day that only
    // names the headings anew, leave every row where it is: the rows are told as changed (a
    // preview changes a row's height) rather than made anew, so that the view keeps its layout,
    // its scroll and what a person is pressing on.
    if (rows == rows_) {
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        shown_ = std::move(shown);
        rowOfPosition_ = std::move(rowOfPosition);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1));
        return;
    }
    beginResetModel();
    shown_ = std::move(shown);
    rows_ = std::move(rows);
    rowOfPosition_ = std::move(rowOfPosition);
    endResetModel();
}

void LibraryListModel::setTranscribing(const std::optional<std::filesystem::path>& folder,
                                       std::optional<double> fraction) {
    if (folder == transcribing_ && fraction == fraction_) return;
    const std::optional<std::filesystem::path> before = std::exchange(transcribing_, folder);
    fraction_ = fraction;
    for (const auto& changed : {before, transcribing_}) {
        if (!changed) continue;
        const int row = rowOf(*changed);
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {TranscribingRole, Qt::AccessibleTextRole});
    }
}

std::optional<std::filesystem::path> LibraryListModel::spinning() const {
    return fraction_ ? std::nullopt : transcribing_;
}

void LibraryListModel::setRecordingNow(const std::optional<RecordingNowRow>& row) {
    if (row == recordingNow_) return;
    // A row that comes, goes or gains its time line changes height: the rows are laid out anew.
    const bool reshaped = row.has_value() != recordingNow_.has_value() ||
                          (row && row->started.has_value() != recordingNow_->started.has_value());
    recordingNow_ = row;
    elapsed_.clear();
    tickRecordingNow();
    if (reshaped)
        pick();
    else if (row)
        Q_EMIT dataChanged(index(0), index(0));
}

void LibraryListModel::tickRecordingNow() {
    if (!recordingNow_ || !recordingNow_->started) return;
    // Whole seconds since the start, as the tick on each second after it shows them.
    const auto since = std::chrono::floor<std::chrono::seconds>(now() - *recordingNow_->started);
    elapsed_ = qs(localizedText("window.recordingNow", "Neemt op · %@",
                                {formatPlaybackTime(double(std::max<int64_t>(0, since.count())))}));
    if (!rows_.empty() && rows_.front().kind == recordingNow)
        Q_EMIT dataChanged(index(0), index(0), {ElapsedRole, Qt::AccessibleTextRole});
}

int LibraryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

const Recording* LibraryListModel::recordingAt(int row) const {
    if (row < 0 || row >= int(rows_.size()) || rows_[size_t(row)].kind != recording) return nullptr;
    return &all()[size_t(rows_[size_t(row)].position)];
}

int LibraryListModel::rowOf(const std::filesystem::path& folder) const {
    const auto found = positions_.find(folder.string());
    return found == positions_.end() ? -1 : rowOfPosition_[found->second];
}

LibraryListModel::Shape LibraryListModel::shapeAt(int row) const {
    const Row& at = rows_[size_t(row)];
    if (at.kind == heading) return Shape::heading;
    if (at.kind == recordingNow) return recordingNow_->started ? Shape::recordingNow : Shape::recordingNowUntimed;
    const SharedTexts& texts = texts_[size_t(at.position)];
    if (texts) return texts->preview.empty() ? Shape::plain : Shape::withPreview;
    // Until its texts are read a recording with a transcript keeps the room its preview will take:
    // on a busy machine the previews come late, and rows that grew then would move under the
    // pointer of a person about to click one.
    return all()[size_t(at.position)].transcript ? Shape::withPreview : Shape::plain;
}

std::vector<std::string> LibraryListModel::headings() const {
    std::vector<std::string> out;
    for (const Row& row : rows_)
        if (row.kind == heading) out.push_back(headingTitle(size_t(row.position)).toStdString());
    return out;
}

QString LibraryListModel::headingTitle(size_t position) const {
    auto found = dayTitles_.find(days_[position]);
    if (found == dayTitles_.end())
        found = dayTitles_.emplace(days_[position], qs(dayTitle(all()[position].date, now(), calendar))).first;
    return found->second;
}

QString LibraryListModel::detailLine(size_t position) const {
    QString& line = details_[position];
    if (line.isEmpty()) {
        if (!detailDates_) detailDates_ = std::make_unique<DateSkeletonFormat>("yMMMdjmm", locale, calendar.timeZone);
        line = qs((*detailDates_)(all()[position].date) + "  \u00B7  " + formatLengthText(all()[position].duration, locale));
    }
    return line;
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row& row = rows_[size_t(index.row())];
    if (role == KindRole) return int(row.kind);
    if (row.kind == recordingNow) {
        switch (role) {
        case Qt::DisplayRole: return qs(recordingNow_->title);
        case ElapsedRole: return elapsed_.isEmpty() ? QVariant() : QVariant(elapsed_);
        case Qt::AccessibleTextRole:
            return elapsed_.isEmpty() ? qs(recordingNow_->title) : qs(recordingNow_->title) + QStringLiteral(", ") + elapsed_;
        default: return {};
        }
    }
    const size_t position = size_t(row.position);
    if (row.kind == heading)
        return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? headingTitle(position) : QVariant();
    const Recording& shown = all()[position];
    const bool isTranscribing = transcribing_ && *transcribing_ == shown.folder;
    switch (role) {
    case Qt::DisplayRole: return qs(shown.title());
    case FolderRole: return QString::fromStdString(shown.folder.string());
    case DetailRole: return detailLine(position);
    case PreviewRole: {
        const SharedTexts& texts = texts_[position];
        return texts && !texts->preview.empty() ? QVariant(qs(texts->preview)) : QVariant();
    }
    case TranscriptRole: return shown.transcript.has_value();
    case TranscribingRole: return isTranscribing ? QVariant(fraction_.value_or(-1.0)) : QVariant();
    case PendingRole: return isPending(shown.folder);
    case Qt::AccessibleTextRole: {
        QStringList parts{qs(shown.title()), detailLine(position)};
        if (isTranscribing && fraction_)
            parts << qs(LocaleFormat::percent(*fraction_, locale));
        else if (!isTranscribing && shown.transcript)
            parts << qs(localizedText("window.transcript", "Transcript"));
        if (isPending(shown.folder)) parts << qs(localizedText("icloud.pending.title", "Nog niet in de synchronisatiemap"));
        return parts.join(QStringLiteral(", "));
    }
    default: return {};
    }
}

}  // namespace tovik

#include "moc_LibraryListModel.cpp"
