// What the recording view shows below its player: the transcription's progress, the tabs of the
// loaded transcript, the error of a transcript that could not be read, a spinner while it is read,
// the prompt to transcribe with the markers set so far, or nothing.
#pragma once

#include <QStackedWidget>

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tovik {

class Activity;
class DetailRecording;
class DetailSummaryTabs;

class DetailMainArea : public QStackedWidget {
    Q_OBJECT
public:
    // `markerList` goes below the prompt to transcribe.
    DetailMainArea(const DetailRecording& shown, Activity& activity, DetailSummaryTabs* tabs, QWidget* markerList,
                   QWidget* parent = nullptr);

    // Which page shows: "progress", "loaded", "loadError", "spinner", "prompt", "none".
    std::string page() const;
    void refresh();

private:
    QWidget* buildPromptPage(QWidget* markerList);
    void transcribe();

    const DetailRecording& shown_;
    Activity& activity_;
    QWidget* progressPage_;
    QProgressBar* transcriptionBar_;
    QLabel* transcriptionStatus_;
    QLabel* transcriptionHint_;
    DetailSummaryTabs* loadedPage_;
    QWidget* loadErrorPage_;
    QLabel* loadErrorText_;
    QPushButton* transcribeAgain_;
    QWidget* spinnerPage_;
    QWidget* promptPage_;
    QPushButton* transcribe_;
    QWidget* nonePage_;
};

}  // namespace tovik
