// Summary runs: one summary at a time, the summariser on a worker of its own, the summary file
// written beside the transcript, progress in whole percent, and the end reported to the
// application through SummaryRunReports (the application carries each report to its own thread).
#pragma once

#include "app/summaries/LanguageModelClient.h"
#include "app/summaries/SummaryTemplates.h"
#include "app/threads/WorkerThread.h"
#include "app/transcripts/Transcript.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovik {

class SummaryRunReports {
public:
    virtual ~SummaryRunReports() = default;
    // The status line: "Samenvatten…" at the start (percent −1), then with each new percentage.
    virtual void summaryProgress(int percent, const std::string& statusLine) = 0;
    // The completion line ("Samenvatting klaar: <template>"), the transcript and the summary file.
    virtual void summaryDone(const std::string& doneTitle, const std::filesystem::path& transcriptJSON,
                             const std::filesystem::path& summaryFile) = 0;
    // The alert: "Samenvatten mislukt" and the cause.
    virtual void summaryFailed(const std::string& message, const std::string& informativeText) = 0;
};

class SummaryRuns {
public:
    using ModelFactory = std::function<std::unique_ptr<LanguageModel>()>;
    SummaryRuns(SummaryRunReports& reports, ModelFactory makeModel);
    // Waits for a running summary: a language model's answer cannot be cut off halfway.
    ~SummaryRuns();

    // Starts a summary of the transcript JSON file with a template; false (and nothing happens)
    // while another runs. A transcript that cannot be read is reported as a failure at once.
    bool startSummary(const std::filesystem::path& transcriptJSON, const Summaries::Template& summaryTemplate);
    // The same with the template of that name in the Templates folder, read now; false (and
    // nothing happens) when no template has that name any longer.
    bool startSummary(const std::filesystem::path& transcriptJSON, const std::filesystem::path& templatesFolder,
                      const std::string& templateName);
    bool summarizing() const;
    // The transcript JSON file of the summary that runs.
    std::optional<std::filesystem::path> summarizingTranscript() const;
    // Blocks until no summary runs. Not from a report.
    void wait();

private:
    void run(std::filesystem::path transcriptJSON, Summaries::Template summaryTemplate, Transcript transcript);
    void showProgress(double fraction);

    SummaryRunReports& reports_;
    ModelFactory makeModel_;
    mutable std::mutex mutex_;
    bool summarizing_ = false;
    std::filesystem::path transcript_;
    int summaryPercent_ = -1;
    // Last: a run ends before what it uses goes. A start from a report of the run before, on
    // this worker, queues behind it.
    WorkerThread worker_{"summary"};
};

}  // namespace tovik
