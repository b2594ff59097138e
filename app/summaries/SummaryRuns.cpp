#include "app/summaries/SummaryRuns.h"

#include "app/files/ErrorText.h"
#include "app/files/FileCoordination.h"
#include "app/files/SummaryFiles.h"
#include "app/strings/StringTable.h"
#include "app/summaries/Summariser.h"
#include "app/transcripts/Transcript.h"
#include "speech/runtime/platform/FileOps.h"

#include <cmath>

namespace tovik {

namespace {

std::string failedTitle() { return localizedText("summary.failed", "Samenvatten mislukt"); }

}  // namespace

SummaryRuns::SummaryRuns(SummaryRunReports& reports, ModelFactory makeModel) : reports_(reports), makeModel_(std::move(makeModel)) {}

SummaryRuns::~SummaryRuns() {
    wait();
    worker_.stop();
}

bool SummaryRuns::summarizing() const {
    std::lock_guard lock(mutex_);
    return summarizing_;
}

std::optional<std::filesystem::path> SummaryRuns::summarizingTranscript() const {
    std::lock_guard lock(mutex_);
    if (!summarizing_) return std::nullopt;
    return transcript_;
}

void SummaryRuns::wait() { worker_.waitUntilIdle(); }

bool SummaryRuns::startSummary(const std::filesystem::path& transcriptJSON, const Summaries::Template& summaryTemplate) {
    {
        std::lock_guard lock(mutex_);
        if (summarizing_) return false;
    }
    Transcript transcript;
    try {
        transcript = readTranscript(transcriptJSON);
    } catch (const std::exception& error) {
        reports_.summaryFailed(failedTitle(), describeError(error));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (summarizing_) return false;
        summarizing_ = true;
        transcript_ = transcriptJSON;
        summaryPercent_ = -1;
    }
    reports_.summaryProgress(-1, localizedText("status.summarizing", "Samenvatten…"));
    worker_.post([this, transcriptJSON, summaryTemplate, transcript = std::move(transcript)](std::stop_token) mutable {
        run(transcriptJSON, std::move(summaryTemplate), std::move(transcript));
    });
    return true;
}

bool SummaryRuns::startSummary(const std::filesystem::path& transcriptJSON, const std::filesystem::path& templatesFolder,
                               const std::string& templateName) {
    if (summarizing()) return false;
    for (const auto& candidate : Summaries::templates(templatesFolder)) {
        if (candidate.name == templateName) return startSummary(transcriptJSON, candidate);
    }
    return false;
}

void SummaryRuns::showProgress(double fraction) {
    const int percent = static_cast<int>(std::lround(fraction * 100));
    {
        std::lock_guard lock(mutex_);
        if (!summarizing_ || percent == summaryPercent_) return;
        summaryPercent_ = percent;
    }
    reports_.summaryProgress(percent, localizedText("status.summarizingProgress", "Samenvatten… %@%%", {std::to_string(percent)}));
}

void SummaryRuns::run(std::filesystem::path transcriptJSON, Summaries::Template summaryTemplate, Transcript transcript) {
    std::filesystem::path file;
    std::optional<std::string> failure;
    try {
        auto model = makeModel_();
        const std::string summary = Summaries::summarize(transcript, summaryTemplate.text, *model, [this](double f) { showProgress(f); });
        file = summaryFile(transcriptJSON, summaryTemplate.name, Summaries::fileWord());
        const std::string text = Summaries::summaryDocument(transcript.title, summaryTemplate.name, summary,
                                                            std::chrono::system_clock::now(), preferredLocale());
        coordinateWriting(file, [&](const std::filesystem::path& target) { writeFileAtomically(target, text); });
    } catch (const std::exception& error) {
        failure = describeError(error);
    }
    {
        std::lock_guard lock(mutex_);
        summarizing_ = false;
    }
    if (failure) {
        reports_.summaryFailed(failedTitle(), *failure);
    } else {
        reports_.summaryDone(localizedText("done.summary", "Samenvatting klaar: %@", {summaryTemplate.name}), transcriptJSON, file);
    }
}

}  // namespace tovik
