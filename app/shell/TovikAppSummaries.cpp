// Summaries from the tray and from Activity: whether the local language model answers, a
// template chosen in the summarise submenu, progress on the status line and the done line.
#include "app/shell/TovikApp.h"

#include "app/files/RecordingsFolder.h"
#include "app/files/SummaryFiles.h"
#include "app/library/LibraryWatcher.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/Preferences.h"
#include "app/presentation/Activity.h"
#include "app/strings/StringTable.h"
#include "app/summaries/LanguageModelClient.h"
#include "app/summaries/Summariser.h"
#include "app/summaries/SummaryRuns.h"
#include "app/threads/HandOff.h"
#include "speech/models/HttpGet.h"

#include <QApplication>
#include <QThreadPool>

#include <cmath>

namespace tovik {

// Carries the summary runs' reports, which come from their own thread, to the main thread.
class TovikApp::SummaryReports final : public SummaryRunReports {
public:
    // Made on the main thread, where the application lives.
    explicit SummaryReports(TovikApp& app) : app_(&app), handBack_(&app) {}
    void summaryProgress(int percent, const std::string& statusLine) override {
        post([percent, statusLine](TovikApp& app) { app.showSummaryProgress(percent, statusLine); });
    }
    void summaryDone(const std::string& doneTitle, const std::filesystem::path& transcriptJSON,
                     const std::filesystem::path&) override {
        post([doneTitle, transcriptJSON](TovikApp& app) { app.finishSummary(doneTitle, transcriptJSON, {}); });
    }
    void summaryFailed(const std::string& message, const std::string& informativeText) override {
        // A failure passes an empty title and path. finishSummary handles the alert and returns
        // before it would use either.
        post([message, informativeText](TovikApp& app) { app.finishSummary({}, {}, Alert{message, informativeText, {"OK"}}); });
    }

private:
    // The step runs later and on another thread than the caller's, which is why the reports above
    // capture their strings and paths by value and not by reference.
    void post(std::function<void(TovikApp&)> step) {
        handBack_.post([app = app_, step = std::move(step)] { step(*app); });
    }
    TovikApp* app_;
    HandBack handBack_;
};

// Tries the known paths in turn and is true at the first answer with status 200. An exception or
// another status only moves on to the next path, so false means that neither gave a 200.
bool probeLanguageModel(const LanguageModelSettings& settings) {
    // This check stands before any request is made: unless remote servers are allowed, an endpoint
    // that is not loopback is never contacted.
    if (!settings.allowRemote && !isLoopbackURL(settings.endpoint)) {
        return false;
    }
    std::string base = settings.endpoint;
    // Both paths start with a slash, so those at the end of the endpoint go first: "host//"
    // becomes "host", and the request goes to "host/props".
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    for (const char* path : {"/props", "/v1/models"}) {
        HttpGet request;
        request.url = base + path;
        if (!settings.apiKey.empty()) {
            request.headers.push_back("Authorization: Bearer " + settings.apiKey);
        }
        try {
            if (getSmallAnswer(request, 1 << 20, std::chrono::seconds(5)).status == 200) {
                return true;
            }
        } catch (const std::exception&) {
            // No server, or not one that answers this path.
        }
    }
    return false;
}

void TovikApp::startSummaryRuns() {
    // The reports object comes first because the runs are constructed with a reference to it.
    summaryReports_ = std::make_shared<SummaryReports>(*this);
    summaryRuns_ = std::make_shared<SummaryRuns>(*summaryReports_, services_.makeLanguageModel);
}

void TovikApp::probeSummaries() {
    // One probe at a time: a call made while another is out is dropped, and the result of the
    // running one serves both. The flag is cleared only when that result comes back.
    if (probing_) {
        return;
    }
    probing_ = true;
    // The background job gets its own copy of the function, so it does not reach into services_
    // from the pool's thread.
    auto probe = services_.probeLanguageModel;
    runInBackground(*QThreadPool::globalInstance(), this, [probe] { return probe(); }, [this](bool available) {
        probing_ = false;
        ++summaryProbes_;
        summariesAvailable_ = available;
        refreshStatusMenu();
    });
}

void TovikApp::showSummaryProgress(int percent, const std::string& statusLine) {
    // Reports are posted, so one can still arrive when its run is over. It is dropped here, as it
    // would otherwise put progress back on a status line that has been cleared.
    if (!summaryRuns_ || !summaryRuns_->summarizing()) {
        return;
    }
    // A repeated percentage is skipped together with its text, which spares a menu refresh. A
    // negative percentage means that the fraction is unknown; those reports pass each time, so
    // their status text can still change.
    if (percent >= 0 && percent == summaryPercent_) {
        return;
    }
    summaryPercent_ = percent;
    summaryStatus_ = statusLine;
    // 40 becomes 0.4, and a negative percentage becomes no fraction at all.
    Activity::shared().setSummaryFraction(percent >= 0 ? std::optional(percent / 100.0) : std::nullopt);
    refreshStatusMenu();
}

void TovikApp::finishSummary(const std::string& doneTitle, const std::filesystem::path& transcript,
                             const std::optional<Alert>& failure) {
    // All running state is cleared and shown before the alert below, so that the menu does not
    // report a summary in progress while the question waits for its answer.
    summarizing_ = false;
    summaryPercent_ = -1;
    summaryStatus_.clear();
    auto& activity = Activity::shared();
    activity.setSummarizing(std::nullopt);
    activity.setSummaryFraction(std::nullopt);
    refreshStatusMenu();
    if (failure) {
        ask(*failure);
        // The failure may mean that the model no longer answers, so availability is measured
        // again.
        probeSummaries();
        return;
    }
    setDone(doneTitle, transcript);
    LibraryWatcher::shared().scheduleChange();
    services_.revealInMainWindow(transcript, false);
}

void TovikApp::startSummary(const std::filesystem::path& transcript, const std::string& templateName) {
    // The running state is set before the run is asked to start, so the menu and Activity already
    // show it when the first report comes in. If the start is refused, the block at the end takes
    // it back; lastTranscript_ keeps the new choice either way.
    summarizing_ = true;
    summaryPercent_ = -1;
    summaryStatus_ = localizedText("status.summarizing", "Samenvatten…");
    lastTranscript_ = transcript;
    Activity::shared().setSummarizing(transcript);
    refreshStatusMenu();
    if (!summaryRuns_->startSummary(transcript, templatesFolder(), templateName)) {
        summarizing_ = false;
        summaryStatus_.clear();
        Activity::shared().setSummarizing(std::nullopt);
        refreshStatusMenu();
    }
}

void TovikApp::summarizeLast(const std::string& templateName) {
    bool found = false;
    // The name comes from a menu that was filled earlier, so it is looked up again among the
    // present templates. A name that no longer occurs ends the call silently.
    for (const auto& candidate : Summaries::templates(templatesFolder())) {
        found = found || candidate.name == templateName;
    }
    if (!found) {
        return;
    }
    // The user is asked for a transcript only when there is no current one.
    const auto transcript = currentTranscript() ? currentTranscript() : chooseTranscript();
    if (!transcript) {
        return;
    }
    // This test comes after the chooser on purpose: a summary may have begun while the user was
    // picking a file. Only one runs at a time, and a second request gets a beep.
    if (summarizing_) {
        QApplication::beep();
        return;
    }
    // As from the window, but without the replace question: the tray's summary of a template
    // replaces the earlier one, as the tray has always done.
    services_.revealInMainWindow(*transcript, true);
    startSummary(*transcript, templateName);
}

void TovikApp::activitySummarize(const std::filesystem::path& transcript, const std::string& templateName) {
    if (!summariesAvailable_) {
        return;
    }
    bool found = false;
    for (const auto& candidate : Summaries::templates(templatesFolder())) {
        found = found || candidate.name == templateName;
    }
    if (!found) {
        return;
    }
    if (summarizing_) {
        QApplication::beep();
        return;
    }
    std::error_code error;
    // With the error code the check does not throw. If the file system cannot answer, the file
    // counts as absent and the summary starts without a question.
    if (std::filesystem::exists(summaryFile(transcript, templateName, Summaries::fileWord()), error)) {
        const int answer = ask({localizedText("summary.replace", "Samenvatting vervangen?"),
                                localizedText("summary.replace.text",
                                              "Er is al een samenvatting met de template %@. Een nieuwe vervangt die.",
                                              {templateName}),
                                {localizedText("summary.replace.ok", "Vervang"),
                                 localizedText("button.cancel", "Annuleer")}});
        // Answers are button positions: 0 is the first button, which replaces the summary. Any
        // other answer leaves the existing one alone.
        if (answer != 0) {
            return;
        }
    }
    startSummary(transcript, templateName);
}

}  // namespace tovik
