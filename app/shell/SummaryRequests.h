// The summaries the tray and the windows ask for: whether the local language model answers,
// a template chosen in the summarise submenu or asked for through Activity, the progress on the
// status line and Activity, and the done line when a summary is written.
#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QTimer;

namespace tovik {

class CurrentRecording;
class HelpPages;
class ShellContext;
class SummaryRunReports;
class SummaryRuns;
class TemplatesFolder;
struct Alert;

class SummaryRequests : public QObject {
    Q_OBJECT
public:
    SummaryRequests(ShellContext& context, CurrentRecording& current, TemplatesFolder& templates, HelpPages& help,
                    QObject* parent = nullptr);
    ~SummaryRequests() override;

    // A template chosen in the summarise submenu: a summary of the current recording.
    void summarizeLast(const std::string& templateName);
    // A summary a window asked for; asks before it replaces one of the same template.
    void activitySummarize(const std::filesystem::path& transcript, const std::string& templateName);
    // Asks, off the main thread, whether the language model answers at the stored address; the
    // menu follows, and `answered` hears the outcome. A question asked while one is out is asked
    // again once it is back, since the address may have changed in between.
    void probeSummaries(std::function<void(bool)> answered = {});
    // While the model does not answer it is asked again every `reprobeInterval` (a server started
    // after Tovik, as with a login item, is found) and whenever the tray opens.
    static constexpr std::chrono::seconds reprobeInterval{30};
    // The submenu of the templates, the folder and the help on templates.
    void rebuildSummarizeMenu(QMenu& menu);

    bool summarizing() const { return summarizing_; }
    const std::string& statusLine() const { return status_; }
    bool summariesAvailable() const { return available_; }
    int summaryProbes() const { return probes_; }
    // The summary runs; they live as long as this object.
    const SummaryRuns& summaryRuns() const { return *runs_; }

private:
    class Reports;
    void startSummary(const std::filesystem::path& transcript, const std::string& templateName);
    void showSummaryProgress(int percent, const std::string& statusLine);
    void finishSummary(const std::string& doneTitle, const std::filesystem::path& transcript,
                       const std::optional<Alert>& failure);
    bool hasTemplate(const std::string& templateName) const;

    ShellContext& context_;
    CurrentRecording& current_;
    TemplatesFolder& templates_;
    HelpPages& help_;
    // Declared in this order so that the runs, which report to the reports, end first.
    std::shared_ptr<SummaryRunReports> reports_;
    std::shared_ptr<SummaryRuns> runs_;
    bool summarizing_ = false;
    std::string status_;
    int percent_ = -1;
    bool available_ = false;
    bool probing_ = false;
    bool probeAgain_ = false;
    std::vector<std::function<void(bool)>> answered_;
    QTimer* reprobe_;
    int probes_ = 0;
};

}  // namespace tovik
