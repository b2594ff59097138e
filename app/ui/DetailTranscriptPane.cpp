#include "app/ui/DetailTranscriptPane.h"

#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/transcripts/TranscriptDocuments.h"
#include "app/ui/DetailRecording.h"
#include "app/ui/TranscriptView.h"

#include <QFrame>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tovik {

DetailTranscriptPane::DetailTranscriptPane(const DetailRecording& shown, QWidget* parent)
    : QWidget(parent), shown_(shown) {
    auto* c = new QVBoxLayout(this);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(0);
    searchBar_ = new TranscriptSearchBar(this);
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
    transcript_ = new TranscriptView(this);
    transcript_->onCopyTranscript = [this] { copyTranscript(); };
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    c->addWidget(searchBar_);
    c->addWidget(line);
    c->addWidget(transcript_, 1);
}

void DetailTranscriptPane::showTranscript(const Markers& markers) {
    const auto& loaded = shown_.loaded();
    if (!loaded) return;
    transcript_->setContent(loaded->transcript, loaded->turns, markers);
    shownMarkers_ = markers;
    refreshSearch();
}

void DetailTranscriptPane::showMarkers(const Markers& markers) {
    if (shown_.loaded() && shownMarkers_ != markers) showTranscript(markers);
}

void DetailTranscriptPane::setPosition(double seconds, bool following) { transcript_->setPosition(seconds, following); }

void DetailTranscriptPane::setSearch(bool open, const std::string& query) {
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

void DetailTranscriptPane::refreshSearch() {
    transcript_->setSearch(searching_ ? query_ : std::string(), matchIndex_);
    searchBar_->setCount(transcript_->matchCount(), matchIndex_);
}

void DetailTranscriptPane::copyTranscript() {
    const auto& loaded = shown_.loaded();
    if (!loaded) return;
    const Transcript transcript = loaded->transcript.withMarkers(loaded->json);
    putPlainTextOnClipboard(transcriptPlainText(transcript, preferredLocale()));
}

}  // namespace tovik

#include "moc_DetailTranscriptPane.cpp"
