#include "app/ui/DetailMainArea.h"

#include "app/presentation/Activity.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/ui/DetailRecording.h"
#include "app/ui/DetailSummaryTabs.h"
#include "app/ui/DetailWidgets.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovik {

DetailMainArea::DetailMainArea(const DetailRecording& shown, Activity& activity, DetailSummaryTabs* tabs,
                               QWidget* markerList, QWidget* parent)
    : QStackedWidget(parent), shown_(shown), activity_(activity), loadedPage_(tabs) {
    // Transcription progress.
    progressPage_ = new QWidget(this);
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
    loadedPage_->setParent(this);
    // The transcript could not be read.
    loadErrorPage_ = new QWidget(this);
    {
        auto* page = new QVBoxLayout(loadErrorPage_);
        page->setContentsMargins(24, 24, 24, 0);
        page->setSpacing(10);
        loadErrorText_ = plainLabel(loadErrorPage_, 0, true);
        loadErrorText_->setAlignment(Qt::AlignHCenter);
        transcribeAgain_ = new QPushButton(qs(localizedText("window.transcribeAgain", "Transcribeer opnieuw")), loadErrorPage_);
        transcribeAgain_->setMinimumWidth(140);
        connect(transcribeAgain_, &QPushButton::clicked, this, &DetailMainArea::transcribe);
        page->addWidget(loadErrorText_);
        page->addWidget(transcribeAgain_, 0, Qt::AlignHCenter);
        page->addStretch();
    }
    spinnerPage_ = new QWidget(this);
    {
        auto* page = new QVBoxLayout(spinnerPage_);
        page->setContentsMargins(24, 24, 24, 0);
        auto* spinner = progressBar(spinnerPage_);
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(120);
        page->addWidget(spinner, 0, Qt::AlignHCenter);
        page->addStretch();
    }
    promptPage_ = buildPromptPage(markerList);
    nonePage_ = new QWidget(this);
    for (QWidget* page : {progressPage_, static_cast<QWidget*>(loadedPage_), loadErrorPage_, spinnerPage_, promptPage_,
                          nonePage_}) {
        addWidget(page);
    }
}

QWidget* DetailMainArea::buildPromptPage(QWidget* markerList) {
    auto* page = new QWidget(this);
    auto* c = new QVBoxLayout(page);
    c->setContentsMargins(24, 24, 24, 0);
    c->setSpacing(10);
    transcribe_ = new QPushButton(qs(localizedText("window.transcribe", "Transcribeer")), page);
    transcribe_->setMinimumWidth(140);
    transcribe_->setMinimumHeight(32);
    transcribe_->setDefault(true);
    connect(transcribe_, &QPushButton::clicked, this, &DetailMainArea::transcribe);
    auto* hint = plainLabel(page, -1.5, true);
    hint->setText(qs(localizedText("window.transcribe.hint", "De taal wordt vanzelf herkend. Alles gebeurt op deze computer.")));
    hint->setAlignment(Qt::AlignHCenter);
    markerList->setParent(page);
    c->addWidget(transcribe_, 0, Qt::AlignHCenter);
    c->addWidget(hint);
    c->addWidget(markerList);
    c->addStretch();
    return page;
}

void DetailMainArea::transcribe() {
    if (shown_.recording().audio) activity_.transcribe(*shown_.recording().audio);
}

std::string DetailMainArea::page() const {
    if (shown_.isTranscribing()) return "progress";
    if (shown_.loaded()) return "loaded";
    if (shown_.recording().transcript) return shown_.loadError() ? "loadError" : "spinner";
    if (shown_.recording().audio) return "prompt";
    return "none";
}

void DetailMainArea::refresh() {
    const std::string area = page();
    if (area == "progress") {
        setFraction(transcriptionBar_, activity_.transcriptionFraction());
        transcriptionStatus_->setText(qs(activity_.transcriptionStatus()));
        transcriptionHint_->setVisible(activity_.transcriptionHint().has_value());
        transcriptionHint_->setText(qs(activity_.transcriptionHint().value_or("")));
        setCurrentWidget(progressPage_);
    } else if (area == "loaded") {
        loadedPage_->refresh();
        setCurrentWidget(loadedPage_);
    } else if (area == "loadError") {
        loadErrorText_->setText(qs(*shown_.loadError()));
        transcribeAgain_->setVisible(shown_.recording().audio.has_value());
        setCurrentWidget(loadErrorPage_);
    } else if (area == "spinner") {
        setCurrentWidget(spinnerPage_);
    } else if (area == "prompt") {
        setCurrentWidget(promptPage_);
    } else {
        setCurrentWidget(nonePage_);
    }
    const auto& audio = shown_.recording().audio;
    const bool transcribeDisabled = activity_.transcribing().has_value() || (audio && activity_.downloading().count(*audio));
    transcribe_->setEnabled(!transcribeDisabled);
    transcribeAgain_->setEnabled(!transcribeDisabled);
}

}  // namespace tovik

#include "moc_DetailMainArea.cpp"
