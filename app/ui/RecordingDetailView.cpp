#include "app/ui/RecordingDetailView.h"

#include "app/export/InlineMarkdown.h"
#include "app/export/Summaries.h"
#include "app/library/InAppNotifications.h"
#include "app/library/Library.h"
#include "app/library/RecordingRename.h"
#include "app/shell/Activity.h"
#include "app/strings/LocaleFormat.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/TranscriptDocuments.h"
#include "app/ui/CassetteView.h"
#include "app/ui/DetailTasks.h"
#include "app/ui/FolderWatch.h"
#include "app/ui/Palette.h"
#include "app/ui/Scrubber.h"
#include "app/ui/TranscriptView.h"
#include "app/ui/WidgetText.h"
#include "playback/LibraryPlayback.h"
#include "playback/PlayerModel.h"
#include "playback/SharedPlayer.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace fs = std::filesystem;

namespace tovik {

namespace {

QLabel* plainLabel(QWidget* parent, double pointDelta = 0, bool secondary = false) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (pointDelta != 0) {
        QFont f = label->font();
        f.setPointSizeF(std::max(6.0, f.pointSizeF() + pointDelta));
        label->setFont(f);
    }
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QProgressBar* progressBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setMaximumWidth(320);
    bar->setTextVisible(false);
    bar->setRange(0, 1000);
    return bar;
}

void setFraction(QProgressBar* bar, const std::optional<double>& fraction) {
    if (fraction) {
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(std::clamp(*fraction, 0.0, 1.0) * 1000));
    } else {
        bar->setRange(0, 0);
    }
}

bool sameFolder(const fs::path& a, const fs::path& b) {
    return a.lexically_normal().string() == b.lexically_normal().string() ||
           (a.lexically_normal() / "").string() == (b.lexically_normal() / "").string();
}

bool inFolder(const std::optional<fs::path>& file, const fs::path& folder) {
    return file && sameFolder(file->parent_path(), folder);
}

std::string rateText(float rate) {
    return LocaleFormat::decimal(static_cast<double>(rate), 2, preferredLocale()) + "\xC3\x97";
}

class TitleLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onDoubleClick = [] {};

protected:
    void mouseDoubleClickEvent(QMouseEvent*) override { onDoubleClick(); }
};

}  // namespace

RecordingDetailView::RecordingDetailView(const Recording& recording, PlayerModel& player, Library& library,
                                         Activity& activity, Preferences& sharedPreferences, QWidget* parent)
    : QWidget(parent),
      recording_(recording),
      player_(player),
      library_(library),
      activity_(activity),
      preferences_(sharedPreferences) {
    presentError = [this](const std::string& text) {
        auto* alert = new QMessageBox(QMessageBox::Warning, qs(localizedText("window.error", "Er ging iets mis")),
                                      qs(text), QMessageBox::Ok, this);
        alert->setTextFormat(Qt::PlainText);
        alert->setWindowModality(Qt::WindowModal);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        connect(alert, &QMessageBox::finished, this, [this] { error_.reset(); });
        alert->open();
    };
    presentShareMenu = [this](QMenu* menu) { menu->popup(shareButton_->mapToGlobal(QPoint(0, shareButton_->height()))); };
    build();
    connect(&player_, &PlayerModel::changed, this, [this](PlayerModel::Field field) {
        refreshPlayer();
        if (field == PlayerModel::Field::current) refreshMenus();
    });
    connect(&activity_, &Activity::changed, this, [this] { refreshAll(); });
    connect(&InAppNotifications::center(), &InAppNotifications::posted, this, &RecordingDetailView::notification);
    connect(&library_, &Library::recordingsChanged, this, &RecordingDetailView::libraryListChanged);
    watchFolder();
    refreshAll();
    reload();
    activity_.refreshTemplateNames();
}

RecordingDetailView::~RecordingDetailView() = default;

void RecordingDetailView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(14);

    // Header with the two menus at its trailing edge (the host may move them to a toolbar).
    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(24, 0, 12, 0);
    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    auto* title = new TitleLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignHCenter);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setToolTip(qs(localizedText("window.rename.doubleClick", "Dubbelklik om de naam en kleur te wijzigen")));
    title->onDoubleClick = [this] { openRename(); };
    title_ = title;
    date_ = plainLabel(this, -1.5, true);
    date_->setAlignment(Qt::AlignHCenter);
    header->addWidget(title_);
    header->addWidget(date_);
    shareButton_ = new QToolButton(this);
    shareButton_->setText(qs(localizedText("window.share", "Deel")));
    shareButton_->setIcon(QIcon::fromTheme(QStringLiteral("document-send"), style()->standardIcon(QStyle::SP_ArrowUp)));
    shareButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    shareButton_->setPopupMode(QToolButton::InstantPopup);
    shareButton_->setAutoRaise(true);
    moreButton_ = new QToolButton(this);
    moreButton_->setText(qs(localizedText("window.more", "Meer")));
    moreButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    moreButton_->setPopupMode(QToolButton::InstantPopup);
    moreButton_->setAutoRaise(true);
    shareMenu_ = new QMenu(this);
    moreMenu_ = new QMenu(this);
    shareButton_->setMenu(shareMenu_);
    moreButton_->setMenu(moreMenu_);
    headerRow->addSpacing(shareButton_->sizeHint().width() + moreButton_->sizeHint().width());
    headerRow->addLayout(header, 1);
    headerRow->addWidget(shareButton_, 0, Qt::AlignTop);
    headerRow->addWidget(moreButton_, 0, Qt::AlignTop);
    column->addLayout(headerRow);

    cassette_ = new CassetteView(this);
    cassette_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(cassette_, 0, Qt::AlignHCenter);

    column->addWidget(buildPlayerArea());

    failure_ = plainLabel(this, -1.5);
    QPalette red = failure_->palette();
    red.setColor(QPalette::WindowText, QColor(210, 40, 30));
    failure_->setPalette(red);
    failure_->setAlignment(Qt::AlignHCenter);
    downloading_ = plainLabel(this, -1.5, true);
    downloading_->setText(qs(localizedText("window.downloading", "Ophalen uit de synchronisatiemap…")));
    downloading_->setAlignment(Qt::AlignHCenter);
    exporting_ = plainLabel(this, -1.5, true);
    exporting_->setText(qs(localizedText("export.busy", "Audiopagina maken…")));
    exporting_->setAlignment(Qt::AlignHCenter);
    deleted_ = plainLabel(this, 0, true);
    deleted_->setText(qs(localizedText("window.deleted", "Deze opname is verwijderd.")));
    deleted_->setAlignment(Qt::AlignHCenter);
    for (QLabel* line : {failure_, downloading_, exporting_, deleted_}) {
        line->hide();
        column->addWidget(line);
    }

    mainArea_ = new QStackedWidget(this);
    // Transcription progress.
    progressPage_ = new QWidget(mainArea_);
    {
        auto* page = new QVBoxLayout(progressPage_);
        page->setContentsMargins(24, 24, 24, 0);
        page->setSpacing(8);
        transcriptionBar_ = progressBar(progressPage_);
        transcriptionStatus_ = plainLabel(progressPage_, -1.5, true);
        transcriptionHint_ = plainLabel(progressPage_, -2, true);
        transcriptionStatus_->setAlignment(Qt::AlignHCenter);
        transcriptionHint_->setAlignment(Qt::AlignHCenter);
        transcriptionHint_->setMaximumWidth(320);
        page->addWidget(transcriptionBar_, 0, Qt::AlignHCenter);
        page->addWidget(transcriptionStatus_, 0, Qt::AlignHCenter);
        page->addWidget(transcriptionHint_, 0, Qt::AlignHCenter);
        page->addStretch();
    }
    loadedPage_ = buildLoadedPage();
    // The transcript could not be read.
    loadErrorPage_ = new QWidget(mainArea_);
    {
        auto* page = new QVBoxLayout(loadErrorPage_);
        page->setContentsMargins(24, 24, 24, 0);
        page->setSpacing(10);
        loadErrorText_ = plainLabel(loadErrorPage_, 0, true);
        loadErrorText_->setAlignment(Qt::AlignHCenter);
        transcribeAgain_ = new QPushButton(qs(localizedText("window.transcribeAgain", "Transcribeer opnieuw")), loadErrorPage_);
        transcribeAgain_->setMinimumWidth(140);
        connect(transcribeAgain_, &QPushButton::clicked, this, [this] {
            if (recording_.audio) activity_.transcribe(*recording_.audio);
        });
        page->addWidget(loadErrorText_);
        page->addWidget(transcribeAgain_, 0, Qt::AlignHCenter);
        page->addStretch();
    }
    spinnerPage_ = new QWidget(mainArea_);
    {
        auto* page = new QVBoxLayout(spinnerPage_);
        page->setContentsMargins(24, 24, 24, 0);
        auto* spinner = progressBar(spinnerPage_);
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(120);
        page->addWidget(spinner, 0, Qt::AlignHCenter);
        page->addStretch();
    }
    promptPage_ = buildPromptPage();
    nonePage_ = new QWidget(mainArea_);
    for (QWidget* page : {progressPage_, loadedPage_, loadErrorPage_, spinnerPage_, promptPage_, nonePage_}) {
        mainArea_->addWidget(page);
    }
    column->addWidget(mainArea_, 1);

    // The undo banner of a removed marker, over the bottom edge.
    banner_ = new QWidget(this);
    banner_->setObjectName(QStringLiteral("undoBanner"));
    banner_->setAutoFillBackground(true);
    {
        auto* row = new QHBoxLayout(banner_);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(10);
        auto* text = plainLabel(banner_);
        text->setWordWrap(false);
        text->setText(qs(localizedText("marker.removed", "Marker verwijderd")));
        undoButton_ = new QPushButton(qs(localizedText("marker.undo", "Herstel")), banner_);
        undoButton_->setFlat(true);
        QFont semibold = undoButton_->font();
        semibold.setWeight(QFont::DemiBold);
        undoButton_->setFont(semibold);
        connect(undoButton_, &QPushButton::clicked, this, &RecordingDetailView::undoRemoval);
        row->addWidget(text);
        row->addWidget(undoButton_);
    }
    banner_->setStyleSheet(QStringLiteral("#undoBanner { border-radius: 14px; background: palette(base); "
                                          "border: 1px solid palette(mid); }"));
    banner_->hide();

    auto* findKey = new QShortcut(QKeySequence::Find, this);
    findKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(findKey, &QShortcut::activated, this, &RecordingDetailView::find);
    auto* markKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), this);
    markKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(markKey, &QShortcut::activated, this, [this] {
        if (recording_.audio && !activity_.isRecording()) addMarker();
    });
}

QWidget* RecordingDetailView::buildPlayerArea() {
    auto* area = new QWidget(this);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(4);
    callout_ = plainLabel(area, -2);
    callout_->setWordWrap(false);
    callout_->setAlignment(Qt::AlignHCenter);
    callout_->setFixedHeight(callout_->fontMetrics().height() + 8);
    column->addWidget(callout_);
    scrubber_ = new Scrubber(area);
    scrubber_->onSeek = [this](double seconds) { playRecording(player_, recording_, seconds); };
    column->addWidget(scrubber_);
    auto* times = new QHBoxLayout;
    elapsed_ = plainLabel(area, -2, true);
    remaining_ = plainLabel(area, -2, true);
    elapsed_->setWordWrap(false);
    remaining_->setWordWrap(false);
    rate_ = new QToolButton(area);
    rate_->setAutoRaise(true);
    rate_->setPopupMode(QToolButton::InstantPopup);
    auto* rates = new QMenu(rate_);
    for (float rate : PlayerModel::rates) {
        rates->addAction(qs(rateText(rate)), this, [this, rate] { player_.setRate(rate); });
    }
    rate_->setMenu(rates);
    QFont rateFont = rate_->font();
    rateFont.setPointSizeF(std::max(6.0, rateFont.pointSizeF() - 2));
    rateFont.setWeight(QFont::DemiBold);
    rate_->setFont(rateFont);
    times->addWidget(elapsed_);
    times->addStretch();
    times->addWidget(rate_);
    times->addStretch();
    times->addWidget(remaining_);
    column->addLayout(times);

    auto* transport = new QHBoxLayout;
    transport->setSpacing(28);
    back_ = new QToolButton(area);
    // Text glyphs follow the palette in light and dark, as the style's media icons do not.
    back_->setText(QStringLiteral("\u21BA 15"));
    back_->setAccessibleName(qs(localizedText("window.back15", "15 seconden terug")));
    back_->setToolTip(back_->accessibleName());
    back_->setAutoRaise(true);
    QFont transportFont = back_->font();
    transportFont.setPointSizeF(transportFont.pointSizeF() * 1.3);
    back_->setFont(transportFont);
    play_ = new QPushButton(area);
    play_->setFixedSize(44, 44);
    play_->setIconSize(QSize(22, 22));
    play_->setStyleSheet(QStringLiteral("QPushButton { border-radius: 22px; border: none; }"));
    forward_ = new QToolButton(area);
    forward_->setText(QStringLiteral("15 \u21BB"));
    forward_->setAccessibleName(qs(localizedText("window.forward15", "15 seconden vooruit")));
    forward_->setToolTip(forward_->accessibleName());
    forward_->setAutoRaise(true);
    forward_->setFont(transportFont);
    connect(back_, &QToolButton::clicked, this, [this] { skipPlayback(player_, recording_, -PlayerModel::skipStep); });
    connect(play_, &QPushButton::clicked, this, [this] { togglePlayback(player_, recording_); });
    connect(forward_, &QToolButton::clicked, this, [this] { skipPlayback(player_, recording_, PlayerModel::skipStep); });
    mark_ = new QToolButton(area);
    mark_->setText(QString::fromUtf8("\xF0\x9F\x9A\xA9"));
    mark_->setAutoRaise(true);
    mark_->setAccessibleName(qs(localizedText("window.mark", "Zet een marker")));
    mark_->setToolTip(qs(localizedText("window.mark.help2", "Zet een marker op deze plek (Ctrl+D of %@)", {"Ctrl+Alt+Super+M"})));
    connect(mark_, &QToolButton::clicked, this, &RecordingDetailView::addMarker);
    transport->addStretch();
    transport->addWidget(back_);
    transport->addWidget(play_);
    transport->addWidget(forward_);
    transport->addStretch();
    auto* transportRow = new QHBoxLayout;
    transportRow->addSpacing(mark_->sizeHint().width() + 24);
    transportRow->addLayout(transport, 1);
    transportRow->addWidget(mark_);
    transportRow->addSpacing(24);
    column->addLayout(transportRow);
    return area;
}

QWidget* RecordingDetailView::buildLoadedPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tabs_ = new QTabBar(page);
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    connect(tabs_, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0 && static_cast<size_t>(index) < tabTags_.size()) selectTab(tabTags_[index]);
    });
    column->addWidget(tabs_, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    tabContent_ = new QStackedWidget(page);

    transcriptPage_ = new QWidget(tabContent_);
    {
        auto* c = new QVBoxLayout(transcriptPage_);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(0);
        searchBar_ = new TranscriptSearchBar(transcriptPage_);
        searchBar_->onQuery = [this](const std::string& query) {
            query_ = query;
            matchIndex_ = 0;
            refreshSearch();
        };
        searchBar_->onStep = [this](int step) {
            matchIndex_ = TranscriptSearchBar::stepped(matchIndex_, transcript_->matchCount(), step);
            refreshSearch();
        };
        searchBar_->onClose = [this] { setSearch(false, {}); };
        searchBar_->hide();
        transcript_ = new TranscriptView(transcriptPage_);
        transcript_->onSeek = [this](double t) { playRecording(player_, recording_, t); };
        transcript_->onEditNote = [this](double t) { editNote(t); };
        transcript_->onRemoveMarker = [this](double t) { requestRemoval(t); };
        transcript_->onCopyTranscript = [this] { copyTranscript(); };
        auto* line = new QFrame(transcriptPage_);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        c->addWidget(searchBar_);
        c->addWidget(line);
        c->addWidget(transcript_, 1);
    }

    summaryPage_ = new QWidget(tabContent_);
    {
        auto* c = new QVBoxLayout(summaryPage_);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(0);
        auto* line = new QFrame(summaryPage_);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        auto* header = new QHBoxLayout;
        header->setContentsMargins(16, 6, 16, 6);
        header->addStretch();
        auto* copy = new QPushButton(qs(localizedText("window.copy", "Kopieer")), summaryPage_);
        copy->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
        connect(copy, &QPushButton::clicked, this, &RecordingDetailView::copySummary);
        anotherSummary_ = new QToolButton(summaryPage_);
        anotherSummary_->setText(qs(localizedText("window.summarize.another", "Nog een samenvatting")));
        anotherSummary_->setPopupMode(QToolButton::InstantPopup);
        header->addWidget(copy);
        header->addWidget(anotherSummary_);
        summaryBody_ = new QTextBrowser(summaryPage_);
        summaryBody_->setOpenLinks(false);
        summaryBody_->setOpenExternalLinks(false);
        summaryBody_->setFrameShape(QFrame::NoFrame);
        summaryBody_->document()->setDocumentMargin(16);
        connect(summaryBody_, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
            if (isOpenableSummaryLink(url)) QDesktopServices::openUrl(url);
        });
        c->addWidget(line);
        c->addLayout(header);
        c->addWidget(summaryBody_, 1);
    }

    summarizePromptPage_ = new QWidget(tabContent_);
    {
        auto* c = new QVBoxLayout(summarizePromptPage_);
        c->setContentsMargins(24, 24, 24, 0);
        c->setSpacing(10);
        summarizeButton_ = new QToolButton(summarizePromptPage_);
        summarizeButton_->setText(qs(localizedText("window.summarize", "Vat samen")));
        summarizeButton_->setPopupMode(QToolButton::InstantPopup);
        summarizeButton_->setMinimumHeight(32);
        auto* hint = plainLabel(summarizePromptPage_, -1.5, true);
        hint->setText(qs(localizedText("window.summarize.hint", "Kies een template. De samenvatting wordt op deze computer gemaakt met het lokale taalmodel.")));
        hint->setAlignment(Qt::AlignHCenter);
        c->addWidget(summarizeButton_, 0, Qt::AlignHCenter);
        c->addWidget(hint);
        c->addStretch();
    }

    summaryProgressPage_ = new QWidget(tabContent_);
    {
        auto* c = new QVBoxLayout(summaryProgressPage_);
        c->setContentsMargins(24, 24, 24, 0);
        c->setSpacing(8);
        summaryBar_ = progressBar(summaryProgressPage_);
        summaryStatus_ = plainLabel(summaryProgressPage_, -1.5, true);
        summaryStatus_->setAlignment(Qt::AlignHCenter);
        c->addWidget(summaryBar_, 0, Qt::AlignHCenter);
        c->addWidget(summaryStatus_);
        c->addStretch();
    }
    for (QWidget* w : {transcriptPage_, summaryPage_, summarizePromptPage_, summaryProgressPage_}) tabContent_->addWidget(w);
    column->addWidget(tabContent_, 1);
    return page;
}

QWidget* RecordingDetailView::buildPromptPage() {
    auto* page = new QWidget(this);
    auto* c = new QVBoxLayout(page);
    c->setContentsMargins(24, 24, 24, 0);
    c->setSpacing(10);
    transcribe_ = new QPushButton(qs(localizedText("window.transcribe", "Transcribeer")), page);
    transcribe_->setMinimumWidth(140);
    transcribe_->setMinimumHeight(32);
    transcribe_->setDefault(true);
    connect(transcribe_, &QPushButton::clicked, this, [this] {
        if (recording_.audio) activity_.transcribe(*recording_.audio);
    });
    auto* hint = plainLabel(page, -1.5, true);
    hint->setText(qs(localizedText("window.transcribe.hint", "De taal wordt vanzelf herkend. Alles gebeurt op deze computer.")));
    hint->setAlignment(Qt::AlignHCenter);
    promptMarkers_ = new QVBoxLayout;
    promptMarkers_->setSpacing(6);
    promptMarkers_->setContentsMargins(0, 16, 0, 0);
    c->addWidget(transcribe_, 0, Qt::AlignHCenter);
    c->addWidget(hint);
    c->addLayout(promptMarkers_);
    c->addStretch();
    return page;
}

QWidget* RecordingDetailView::markerRow(double time, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* play = new QToolButton(row);
    play->setAutoRaise(true);
    play->setText(QString::fromUtf8("\xF0\x9F\x9A\xA9 ") + qs(timeText(time)));
    play->setToolTip(qs(localizedText("marker.play", "Speel af vanaf deze marker")));
    connect(play, &QToolButton::clicked, this, [this, time] { playRecording(player_, recording_, time); });
    auto* note = new QPushButton(row);
    note->setFlat(true);
    const auto text = markers_.note(time);
    note->setText(literal(text.value_or(localizedText("marker.addNote", "Notitie toevoegen…"))));
    if (!text) note->setForegroundRole(QPalette::PlaceholderText);
    connect(note, &QPushButton::clicked, this, [this, time] { editNote(time); });
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(row, &QWidget::customContextMenuRequested, this, [this, row, time](const QPoint& at) {
        QMenu menu(row);
        menu.addAction(qs(localizedText("marker.note", "Notitie…")), this, [this, time] { editNote(time); });
        menu.addAction(qs(localizedText("marker.remove", "Verwijder marker")), this, [this, time] { requestRemoval(time); });
        menu.exec(row->mapToGlobal(at));
    });
    line->addWidget(play);
    line->addWidget(note);
    line->addStretch();
    return row;
}

// --- Loading -------------------------------------------------------------------------------

void RecordingDetailView::reload() {
    const int generation = ++reloadGeneration_;
    const fs::path folder = recording_.folder;
    struct MarkerRead {
        Markers markers;
        bool canMark = false;
    };
    runDetached<MarkerRead>(
        this,
        [folder] {
            std::error_code ec;
            return MarkerRead{Markers::load(folder), fs::exists(folder / Markers::metaFileName, ec)};
        },
        [this, generation, folder](Outcome<MarkerRead> read) {
            if (generation != reloadGeneration_ || !read.ok()) return;
            markers_ = read.get().markers;
            canMark_ = read.get().canMark;
            refreshMarkers();
            struct TranscriptRead {
                std::optional<fs::path> json;
                std::optional<Transcript> transcript;
                std::optional<std::string> error;
                std::vector<WebExport::Summary> summaries;
            };
            runDetached<TranscriptRead>(
                this,
                [folder] {
                    TranscriptRead result;
                    result.json = transcriptFile(folder);
                    if (!result.json) return result;
                    try {
                        result.transcript = readTranscript(*result.json);
                    } catch (const std::exception& error) {
                        result.error = errorDescription(error);
                    }
                    result.summaries = summariesOfRecording(*result.json);
                    return result;
                },
                [this, generation](Outcome<TranscriptRead> read) {
                    if (generation != reloadGeneration_ || !read.ok()) return;
                    const auto& result = read.get();
                    if (result.transcript) {
                        auto turns = displayTurns(*result.transcript);
                        const bool same = loaded_ && loaded_->json == *result.json &&
                                          loaded_->transcript == *result.transcript;
                        if (!same) {
                            loaded_ = Loaded{*result.json, *result.transcript, std::move(turns)};
                            transcript_->setContent(loaded_->transcript, loaded_->turns, markers_);
                            shownMarkers_ = markers_;
                            refreshSearch();
                        }
                    } else {
                        loaded_.reset();
                    }
                    loadError_ = result.error;
                    summaries_ = result.summaries;
                    ++reloads_;
                    refreshAll();
                    Q_EMIT reloaded();
                });
        });
}

void RecordingDetailView::watchFolder() {
    delete watch_;
    fs::path root;
    if (library_.root) {
        try {
            root = library_.root();
        } catch (...) {
        }
    }
    watch_ = new FolderWatch(recording_.folder, root, this);
    watch_->onMove = [this](const fs::path& to) { folderMoved(to); };
    watch_->onChange = [this] { reload(); };
    watch_->onDelete = [this] { folderDeleted(); };
}

void RecordingDetailView::folderMoved(const fs::path& to) {
    const fs::path from = recording_.folder;
    // The player goes on with the moved file at once, without a break.
    followRename(player_, from, to);
    recording_.folder = to;
    if (recording_.audio) recording_.audio = to / recording_.audio->filename();
    if (recording_.transcript) recording_.transcript = to / recording_.transcript->filename();
    if (loaded_) loaded_->json = to / loaded_->json.filename();
    refreshAll();
    // A name given outside the application leaves the files under the old one; they follow
    // first, through the queue of transcript rewrites, and the host hears of the move after.
    const bool own = ownRename_;
    const std::string oldName = own ? to.filename().string() : from.filename().string();
    auto moved = std::make_shared<std::optional<Recording>>();
    queueTranscriptRewrite(
        this,
        [to, oldName, moved] {
            followFolderName(to, oldName);
            *moved = Recording::load(to);
        },
        [this, to, moved, own](std::exception_ptr) {
            // Moved again meanwhile: the later move finishes the work.
            if (recording_.folder != to) return;
            if (*moved) recording_ = **moved;
            followRename(player_, to, to);
            refreshAll();
            reload();
            if (!own) onMoved(to);
        });
}

void RecordingDetailView::folderDeleted() {
    player_.forget(playbackID(player_, recording_));
    deletedElsewhere_ = true;
    refreshAll();
}

void RecordingDetailView::libraryListChanged() {
    for (const auto& listed : library_.recordings()) {
        if (!sameFolder(listed.folder, recording_.folder)) continue;
        const bool transcriptChanged = listed.transcript != recording_.transcript;
        recording_ = listed;
        refreshAll();
        if (transcriptChanged) reload();
        return;
    }
}

void RecordingDetailView::notification(const QString& name) {
    if (name == QLatin1String(libraryChangedNotification)) {
        reload();
        activity_.refreshTemplateNames();
    } else if (name == QLatin1String("tovikFind")) {
        find();
    } else if (name == QLatin1String("tovikAddMarker")) {
        if (recording_.audio && !activity_.isRecording()) addMarker();
    } else if (name == QLatin1String("tovikPrint")) {
        if (loaded_) beginShare(ShareAction::print);
    }
}

void RecordingDetailView::setSearchQuery(const std::string& query) {
    const std::string trimmed = trimmedQuery(query);
    if (trimmed.empty()) return;
    setSearch(true, trimmed);
}

// --- State ---------------------------------------------------------------------------------

bool RecordingDetailView::isPlayerOnRecording() const {
    return player_.current() && isPlayerOn(player_, recording_.folder);
}

bool RecordingDetailView::isBusy() const {
    return library_.isBusy(recording_.folder) || inFolder(activity_.transcribing(), recording_.folder) ||
           inFolder(activity_.summarizing(), recording_.folder);
}

std::string RecordingDetailView::mainArea() const {
    if (inFolder(activity_.transcribing(), recording_.folder)) return "progress";
    if (loaded_) return "loaded";
    if (recording_.transcript) return loadError_ ? "loadError" : "spinner";
    if (recording_.audio) return "prompt";
    return "none";
}

void RecordingDetailView::refreshAll() {
    title_->setText(qs(recording_.title()));
    date_->setText(qs(LocaleFormat::date(recording_.date, "EEEEdMMMyjmm", preferredLocale())));
    const bool busy = isBusy();
    cassette_->setOnTapLabel(busy ? std::function<void()>() : [this] { openRename(); });
    const bool wide = !recording_.transcript && !inFolder(activity_.transcribing(), recording_.folder);
    const int width = wide ? 300 : 200;
    if (cassette_->width() != width) {
        auto* animation = new QPropertyAnimation(cassette_, "minimumWidth", cassette_);
        animation->setDuration(cassette_->isVisible() ? 250 : 0);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(cassette_->width() > 0 && cassette_->isVisible() ? cassette_->width() : width);
        animation->setEndValue(width);
        connect(animation, &QPropertyAnimation::valueChanged, cassette_, [this](const QVariant& value) {
            const int w = value.toInt();
            cassette_->setFixedSize(w, cassette_->heightForWidth(w));
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        cassette_->setFixedSize(cassette_->isVisible() ? cassette_->width() : width,
                                cassette_->heightForWidth(cassette_->isVisible() ? cassette_->width() : width));
    }
    downloading_->setVisible(recording_.audio && activity_.downloading().count(*recording_.audio));
    exporting_->setVisible(exportsRunning_ > 0);
    deleted_->setVisible(deletedElsewhere_);
    refreshPlayer();
    refreshMainArea();
    refreshMenus();
}

void RecordingDetailView::refreshPlayer() {
    const bool on = isPlayerOnRecording();
    const double position = player_.position(playbackID(player_, recording_)).value_or(0);
    const double duration = on && player_.duration() > 0 ? player_.duration() : recording_.duration;
    const bool playingHere = on && (player_.state() == PlayerModel::State::Kind::playing ||
                                    player_.state() == PlayerModel::State::Kind::loading);
    CassetteState state;
    state.mode = on && player_.isPlaying() ? CassetteState::Mode::playing : CassetteState::Mode::stopped;
    state.position = position;
    state.duration = duration;
    state.title = recording_.title();
    state.color = recording_.color;
    state.lastSeek = on ? player_.lastSeek() : distantPast;
    state.seekForward = player_.lastSeekForward();
    cassette_->setState(state);
    scrubber_->setPosition(position);
    scrubber_->setDuration(duration);
    elapsed_->setText(qs(formatPlaybackTime(position)));
    remaining_->setText(qs("-" + formatPlaybackTime(std::max(duration - position, 0.0))));
    rate_->setText(qs(rateText(player_.rate())));
    const bool transportEnabled = recording_.audio.has_value() && !activity_.isRecording();
    for (QWidget* button : {static_cast<QWidget*>(back_), static_cast<QWidget*>(play_), static_cast<QWidget*>(forward_)}) {
        button->setEnabled(transportEnabled);
    }
    play_->setIcon(style()->standardIcon(playingHere ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    play_->setAccessibleName(qs(playingHere ? localizedText("window.pause", "Pauze") : localizedText("window.play", "Speel af")));
    QPalette disc = play_->palette();
    disc.setColor(QPalette::Button, playButtonFill().resolved(palette()));
    disc.setColor(QPalette::ButtonText, playButtonGlyph().resolved(palette()));
    play_->setPalette(disc);
    play_->setStyleSheet(QStringLiteral("QPushButton { border-radius: 22px; border: none; background: %1; }")
                             .arg(playButtonFill().resolved(palette()).name()));
    mark_->setEnabled(canMark_ && !deletedElsewhere_);
    const auto failure = on ? playerFailureText(player_) : std::nullopt;
    failure_->setVisible(failure.has_value());
    if (failure) failure_->setText(qs(*failure));
    std::optional<std::pair<double, std::string>> note;
    if (on && player_.isPlaying()) note = markers_.noteNear(player_.currentTime());
    callout_->setText(note ? QString::fromUtf8("\xF0\x9F\x9A\xA9 ") + qs(note->second) : QString());
    if (loaded_) transcript_->setPosition(on ? player_.currentTime() : 0, on && player_.isPlaying());
}

void RecordingDetailView::refreshMainArea() {
    const std::string area = mainArea();
    if (area == "progress") {
        setFraction(transcriptionBar_, activity_.transcriptionFraction());
        transcriptionStatus_->setText(qs(activity_.transcriptionStatus()));
        transcriptionHint_->setVisible(activity_.transcriptionHint().has_value());
        transcriptionHint_->setText(qs(activity_.transcriptionHint().value_or("")));
        mainArea_->setCurrentWidget(progressPage_);
    } else if (area == "loaded") {
        refreshTabs();
        mainArea_->setCurrentWidget(loadedPage_);
    } else if (area == "loadError") {
        loadErrorText_->setText(qs(*loadError_));
        transcribeAgain_->setVisible(recording_.audio.has_value());
        mainArea_->setCurrentWidget(loadErrorPage_);
    } else if (area == "spinner") {
        mainArea_->setCurrentWidget(spinnerPage_);
    } else if (area == "prompt") {
        mainArea_->setCurrentWidget(promptPage_);
    } else {
        mainArea_->setCurrentWidget(nonePage_);
    }
    const bool transcribeDisabled =
        activity_.transcribing().has_value() || (recording_.audio && activity_.downloading().count(*recording_.audio));
    transcribe_->setEnabled(!transcribeDisabled);
    transcribeAgain_->setEnabled(!transcribeDisabled);
}

QStringList RecordingDetailView::tabTitles() const {
    QStringList titles;
    for (int i = 0; i < tabs_->count(); ++i) titles << tabs_->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&"));
    return titles;
}

void RecordingDetailView::selectTab(const std::string& tag) {
    tab_ = tag;
    refreshTabs();
}

void RecordingDetailView::refreshTabs() {
    std::vector<std::string> tags{transcriptTag};
    QStringList titles{qs(localizedText("window.transcript", "Transcript"))};
    if (summaries_.empty()) {
        tags.push_back(summaryPlaceholderTag);
        titles << qs(localizedText("summary.tab", "Samenvatting"));
    } else {
        for (const auto& summary : summaries_) {
            tags.push_back(summary.name);
            titles << literal(summaryTabTitle(summary.name, static_cast<int>(summaries_.size())));
        }
    }
    if (tags != tabTags_ || tabs_->count() != titles.size()) {
        const QSignalBlocker block(tabs_);
        while (tabs_->count()) tabs_->removeTab(0);
        for (const auto& title : titles) tabs_->addTab(title);
        tabTags_ = tags;
        // A hidden tab bar does not tell its layout about new tabs itself.
        tabs_->updateGeometry();
    }
    for (int i = 0; i < titles.size(); ++i) {
        if (tabs_->tabText(i) != titles[i]) tabs_->setTabText(i, titles[i]);
    }
    tabs_->setVisible(!summaries_.empty() || activity_.summariesAvailable());
    int selected = 0;
    for (size_t i = 0; i < tabTags_.size(); ++i) {
        if (tabTags_[i] == tab_) {
            selected = static_cast<int>(i);
            break;
        }
    }
    {
        const QSignalBlocker block(tabs_);
        tabs_->setCurrentIndex(selected);
    }
    refreshTabContent();
}

QString RecordingDetailView::summaryHTML(const std::string& markdown) {
    QString html;
    bool first = true;
    for (const auto& block : summaryBlocks(markdown)) {
        const QString text = qs(InlineMarkdown::richText(block.text));
        switch (block.kind) {
            case SummaryBlock::Kind::heading:
                html += QStringLiteral("<p style=\"margin-top:%1px; margin-bottom:8px\"><b>%2</b></p>")
                            .arg(first ? 0 : 12)
                            .arg(text);
                break;
            case SummaryBlock::Kind::bullet:
                html += QStringLiteral("<p style=\"margin-bottom:8px\">\u2022&nbsp;&nbsp;%1</p>").arg(text);
                break;
            case SummaryBlock::Kind::paragraph:
                html += QStringLiteral("<p style=\"margin-bottom:8px\">%1</p>").arg(text);
                break;
        }
        first = false;
    }
    return html;
}

bool RecordingDetailView::isOpenableSummaryLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

void RecordingDetailView::refreshTabContent() {
    const WebExport::Summary* summary = nullptr;
    for (const auto& s : summaries_) {
        if (s.name == tab_) {
            summary = &s;
            break;
        }
    }
    if (inFolder(activity_.summarizing(), recording_.folder)) {
        setFraction(summaryBar_, activity_.summaryFraction());
        summaryStatus_->setText(qs(activity_.summaryStatus()));
        tabContent_->setCurrentWidget(summaryProgressPage_);
    } else if (summary) {
        const QString html = summaryHTML(summary->markdown);
        if (summaryBody_->property("shown").toString() != html) {
            summaryBody_->setHtml(html);
            summaryBody_->setProperty("shown", html);
        }
        anotherSummary_->setVisible(activity_.summariesAvailable());
        tabContent_->setCurrentWidget(summaryPage_);
    } else if (tab_ == summaryPlaceholderTag) {
        tabContent_->setCurrentWidget(summarizePromptPage_);
    } else {
        tabContent_->setCurrentWidget(transcriptPage_);
    }
}

void RecordingDetailView::refreshMarkers() {
    scrubber_->setMarkers(markers_.times);
    mark_->setEnabled(canMark_ && !deletedElsewhere_);
    if (loaded_ && shownMarkers_ != markers_) {
        transcript_->setContent(loaded_->transcript, loaded_->turns, markers_);
        shownMarkers_ = markers_;
        refreshSearch();
    }
    while (auto* item = promptMarkers_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (double t : markers_.times) promptMarkers_->addWidget(markerRow(t, promptPage_));
}

void RecordingDetailView::find() {
    if (!loaded_) return;
    selectTab(transcriptTag);
    setSearch(true, query_);
}

void RecordingDetailView::setSearch(bool open, const std::string& query) {
    searching_ = open;
    query_ = open ? query : std::string();
    matchIndex_ = 0;
    searchBar_->setVisible(open);
    searchBar_->setQuery(qs(query_));
    refreshSearch();
    if (open) {
        searchBar_->field().setFocus();
        searchBar_->field().selectAll();
    }
}

void RecordingDetailView::refreshSearch() {
    transcript_->setSearch(searching_ ? query_ : std::string(), matchIndex_);
    searchBar_->setCount(transcript_->matchCount(), matchIndex_);
}

}  // namespace tovik

#include "moc_RecordingDetailView.cpp"
