#include "app/ui/DetailSummaryTabs.h"

#include "app/export/InlineMarkdown.h"
#include "app/export/Summaries.h"
#include "app/presentation/Activity.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/ui/DetailRecording.h"
#include "app/ui/DetailTranscriptPane.h"
#include "app/ui/DetailWidgets.h"
#include "app/ui/TranscriptView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovik {

DetailSummaryTabs::DetailSummaryTabs(const DetailRecording& shown, Activity& activity,
                                     DetailTranscriptPane* transcriptPane, QWidget* parent)
    : QWidget(parent), shown_(shown), activity_(activity), transcriptPage_(transcriptPane) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tabs_ = new QTabBar(this);
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    connect(tabs_, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0 && static_cast<size_t>(index) < tabTags_.size()) selectTab(tabTags_[index]);
    });
    column->addWidget(tabs_, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    content_ = new QStackedWidget(this);
    transcriptPage_->setParent(content_);

    summaryPage_ = new QWidget(content_);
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
        connect(copy, &QPushButton::clicked, this, &DetailSummaryTabs::copySummary);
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

    summarizePromptPage_ = new QWidget(content_);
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

    summaryProgressPage_ = new QWidget(content_);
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
    for (QWidget* w : {static_cast<QWidget*>(transcriptPage_), summaryPage_, summarizePromptPage_, summaryProgressPage_}) {
        content_->addWidget(w);
    }
    column->addWidget(content_, 1);
}

QStringList DetailSummaryTabs::tabTitles() const {
    QStringList titles;
    for (int i = 0; i < tabs_->count(); ++i) titles << tabs_->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&"));
    return titles;
}

QString DetailSummaryTabs::shownContent() const {
    QWidget* page = content_->currentWidget();
    if (page == summaryPage_) return QStringLiteral("summary");
    if (page == summarizePromptPage_) return QStringLiteral("prompt");
    if (page == summaryProgressPage_) return QStringLiteral("progress");
    return QStringLiteral("transcript");
}

void DetailSummaryTabs::selectTab(const std::string& tag) {
    tab_ = tag;
    refresh();
}

void DetailSummaryTabs::refresh() {
    const auto& summaries = shown_.summaries();
    std::vector<std::string> tags{transcriptTag};
    QStringList titles{qs(localizedText("window.transcript", "Transcript"))};
    if (summaries.empty()) {
        tags.push_back(summaryPlaceholderTag);
        titles << qs(localizedText("summary.tab", "Samenvatting"));
    } else {
        for (const auto& summary : summaries) {
            tags.push_back(summary.name);
            titles << literal(summaryTabTitle(summary.name, static_cast<int>(summaries.size())));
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
    tabs_->setVisible(!summaries.empty() || activity_.summariesAvailable());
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
    refreshContent();
}

QString DetailSummaryTabs::summaryHTML(const std::string& markdown) {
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

bool DetailSummaryTabs::isOpenableSummaryLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

void DetailSummaryTabs::refreshContent() {
    const WebExport::Summary* summary = nullptr;
    for (const auto& s : shown_.summaries()) {
        if (s.name == tab_) {
            summary = &s;
            break;
        }
    }
    if (shown_.isSummarizing()) {
        setFraction(summaryBar_, activity_.summaryFraction());
        summaryStatus_->setText(qs(activity_.summaryStatus()));
        content_->setCurrentWidget(summaryProgressPage_);
    } else if (summary) {
        const QString html = summaryHTML(summary->markdown);
        if (summaryBody_->property("shown").toString() != html) {
            summaryBody_->setHtml(html);
            summaryBody_->setProperty("shown", html);
        }
        anotherSummary_->setVisible(activity_.summariesAvailable());
        content_->setCurrentWidget(summaryPage_);
    } else if (tab_ == summaryPlaceholderTag) {
        content_->setCurrentWidget(summarizePromptPage_);
    } else {
        content_->setCurrentWidget(transcriptPage_);
    }
}

// The summarise menus: the template names as typed, then the templates folder and help.
void DetailSummaryTabs::refreshSummarizeMenus() {
    for (QToolButton* button : {summarizeButton_, anotherSummary_}) {
        QMenu* menu = button->menu();
        if (!menu) {
            menu = new QMenu(button);
            button->setMenu(menu);
            // On a fresh install the examples are written now; names that change fill the
            // menu anew through Activity.
            connect(menu, &QMenu::aboutToShow, this, [this] { activity_.templateNamesForMenu(); });
        }
        menu->clear();
        for (const auto& name : activity_.templateNames()) {
            menu->addAction(literal(name), this, [this, name] { summarize(name); });
        }
        menu->addSeparator();
        menu->addAction(qs(localizedText("menu.summarize.folder", "Open templatemap")), this,
                        [this] { activity_.openTemplates(); });
        menu->addAction(qs(localizedText("menu.summarize.howTo", "Hoe maak ik een template?")), this,
                        [this] { openHelp("templates"); });
        button->setEnabled(!activity_.summarizing().has_value());
    }
}

void DetailSummaryTabs::summarize(const std::string& templateName) {
    const auto transcript = shown_.recording().transcript;
    if (!transcript) return;
    selectTab(templateName);
    activity_.summarize(*transcript, templateName);
}

void DetailSummaryTabs::copySummary() {
    for (const auto& summary : shown_.summaries()) {
        if (summary.name == tab_) {
            putPlainTextOnClipboard(summary.markdown);
            return;
        }
    }
}

}  // namespace tovik

#include "moc_DetailSummaryTabs.cpp"
