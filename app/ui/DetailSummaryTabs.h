// The recording view's tabs over a loaded transcript: the transcript pane first, then each summary
// as rich text with copy and "Nog een samenvatting", or, while there are none, the prompt to
// summarise; a summary in the making shows its progress. The summarise menus list the templates.
#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QStackedWidget;
class QTabBar;
class QTextBrowser;
class QToolButton;
class QUrl;

namespace tovik {

class Activity;
class DetailRecording;
class DetailTranscriptPane;

class DetailSummaryTabs : public QWidget {
    Q_OBJECT
public:
    // The tag of the one summary tab shown while there are no summaries; no template name can
    // start with a control character.
    static inline const std::string summaryPlaceholderTag = std::string("\x01") + "summary";
    static inline const std::string transcriptTag = "transcript";

    DetailSummaryTabs(const DetailRecording& shown, Activity& activity, DetailTranscriptPane* transcriptPane,
                      QWidget* parent = nullptr);

    const std::string& tab() const { return tab_; }
    void selectTab(const std::string& tag);
    QStringList tabTitles() const;
    void refresh();
    void refreshSummarizeMenus();
    void summarize(const std::string& templateName);
    void copySummary();
    // Opens the help page of an anchor; the application installs it.
    std::function<void(const std::string& anchor)> openHelp = [](const std::string&) {};

    QTabBar& tabBar() { return *tabs_; }
    QTextBrowser& summaryBrowser() { return *summaryBody_; }
    // The two summarise menus' buttons: "Vat samen" while there is no summary, "Nog een
    // samenvatting" over a summary.
    QToolButton& summarizeButton() { return *summarizeButton_; }
    QToolButton& anotherSummaryButton() { return *anotherSummary_; }
    // What the content shows: "transcript", "summary", "prompt" or "progress".
    QString shownContent() const;

    // Whether a link of a summary may open: http, https and mailto only.
    static bool isOpenableSummaryLink(const QUrl& url);
    // The summary's blocks as rich text, every text escaped.
    static QString summaryHTML(const std::string& markdown);

private:
    void refreshContent();

    const DetailRecording& shown_;
    Activity& activity_;
    std::string tab_ = transcriptTag;
    std::vector<std::string> tabTags_;
    QTabBar* tabs_;
    QStackedWidget* content_;
    DetailTranscriptPane* transcriptPage_;
    QWidget* summaryPage_;
    QTextBrowser* summaryBody_;
    QToolButton* anotherSummary_;
    QWidget* summarizePromptPage_;
    QToolButton* summarizeButton_;
    QWidget* summaryProgressPage_;
    QProgressBar* summaryBar_;
    QLabel* summaryStatus_;
};

}  // namespace tovik
