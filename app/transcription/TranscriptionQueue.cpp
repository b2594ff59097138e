/*
 * Runs transcription jobs one by one: enqueue adds a job, the pump hands the front one to the
 * worker, and finishing it starts the pump again. The queue's fields belong to the main thread;
 * the worker reaches them only through tasks posted to the host. Such a task first looks through
 * the shared self pointer, which stop() clears, so that a late one does nothing. A loading report
 * starts a timer whose ticks estimate the percentage, and the first real progress or the end of
 * the job stops it.
 */
#include "app/transcription/TranscriptionQueue.h"

#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/strings/StringTable.h"
#include "app/transcription/TranscriptionStopped.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace tovik {

namespace fs = std::filesystem;

// Filled on the worker and read on the main thread after the post. No Markdown path means the job
// failed, and then the error holds the reason.
struct TranscriptionQueue::Outcome {
    std::optional<fs::path> markdown;
    std::string error;
};

namespace {

std::string firstLoadHint() {
    return localizedText("status.firstLoad",
                         "Alleen de eerste keer na installeren of bijwerken: dit duurt ongeveer een minuut.");
}

}  // namespace

// The negated comparisons also catch NaN, which fails every ordering test. The limit is applied
// before the conversion to int, so a huge quotient never reaches the cast. With 5 seconds gone of
// 20 expected it gives 25; with 30 of 20 it gives 95.
int loadingPercent(double elapsed, double expected) {
    if (!(expected > 0)) return 95;
    const double percent = std::round(elapsed / expected * 100);
    if (!(percent > 0)) return 0;
    return percent > 95 ? 95 : static_cast<int>(percent);
}

std::string recordingTitle(const fs::path& file, const fs::path& libraryRoot) {
    const fs::path folder = file.parent_path();
    std::error_code error;
    // The file system check sees through links and different spellings of a folder but answers
    // false when a path does not exist; the comparison of normalised paths covers that case.
    const bool inRoot = fs::equivalent(folder, libraryRoot, error) || folder.lexically_normal() == libraryRoot.lexically_normal();
    if (inRoot) return file.stem().string();
    return folder.filename().string();
}

TranscriptionQueue::TranscriptionQueue(TranscriptionHost& host, fs::path modelsFolder, TranscribeJob transcribe,
                                       std::function<Clock::time_point()> now)
    : host_(host),
      modelsFolder_(std::move(modelsFolder)),
      transcribe_(std::move(transcribe)),
      now_(std::move(now)),
      self_(std::make_shared<TranscriptionQueue*>(this)) {}

TranscriptionQueue::~TranscriptionQueue() { stop(); }

// The self pointer is cleared first, so progress and results that were already posted find null
// and leave the queue alone. The loading timer is stopped last, after the worker has ended.
void TranscriptionQueue::stop() {
    *self_ = nullptr;
    queue_.clear();
    worker_.stop();
    endLoading();
}

void TranscriptionQueue::enqueue(TranscriptionJob job) {
    if (worker_.stopping()) return;
    // A burst of imports or requests may name one file twice: it is transcribed once.
    const fs::path audio = standardizedPath(job.audio);
    // Both sides are standardised before comparing, so two spellings of one path count as the same
    // file.
    const auto isThisFile = [&](const fs::path& other) { return standardizedPath(other) == audio; };
    if (transcribing_ && isThisFile(*transcribing_)) return;
    if (std::any_of(queue_.begin(), queue_.end(), [&](const TranscriptionJob& queued) { return isThisFile(queued.audio); })) return;
    queue_.push_back(std::move(job));
    runNextTranscription();
}

void TranscriptionQueue::clearDone() {
    done_.reset();
    refresh();
}

void TranscriptionQueue::refresh() {
    host_.refreshStatus();
}

void TranscriptionQueue::requestTranscription(const fs::path& audio) {
    enqueue({audio, std::nullopt, isOwnRecording(audio)});
}

void TranscriptionQueue::runNextTranscription() {
    // This test keeps the jobs one at a time, so the pump may be called at any moment, also when
    // there is nothing to do.
    if (transcribing_ || queue_.empty()) return;
    // Without the recogniser no job could succeed, so the whole queue is dropped with a single
    // alert instead of one for each job.
    if (Transcriber::missingRecogniserFile(modelsFolder_)) {
        queue_.clear();
        host_.alert(localizedText("transcribe.none", "Geen transcriptie"), Transcriber::missingModelsMessage(modelsFolder_));
        return;
    }
    TranscriptionJob job = std::move(queue_.front());
    queue_.pop_front();
    // Set before the job is posted: from here on enqueue drops a second request for this file, and
    // the pump starts no other job.
    transcribing_ = job.audio;
    status_ = localizedText("status.transcribing", "Transcriberen…");
    fraction_.reset();
    refresh();
    worker_.post([this, job = std::move(job)](std::stop_token stop) { run(job, stop); });
}

// On the worker thread: touches nothing of the queue but what it posts to the main thread.
void TranscriptionQueue::run(const TranscriptionJob& job, const std::stop_token& stop) {
    // A copy of the shared pointer keeps the cell alive for posted tasks even after the queue is
    // gone. The cell is read only inside those tasks, on the main thread, where stop() also clears
    // it.
    auto self = self_;
    TranscriptionHost& host = host_;
    auto outcome = std::make_shared<Outcome>();
    const auto progress = [&host, self, &stop](const Transcriber::Status& status) {
        // Throwing from the callback unwinds the transcription at its next report; the handler
        // below then returns before the sidecar is touched.
        if (stop.stop_requested()) throw TranscriptionStopped();
        host.post([self, status] {
            if (*self) (*self)->showTranscriptionProgress(status);
        });
    };
    try {
        outcome->markdown = transcribe_(job, progress, stop);
    } catch (const TranscriptionStopped&) {
        // Still due: the next launch makes its transcript.
        return;
    } catch (const std::exception& error) {
        outcome->error = error.what();
    }
    // Made or failed, it is no longer due: a later launch does not try it again by itself.
    if (!job.directory) {
        try {
            // A failure to update the sidecar is swallowed, because the result of the job must
            // still reach the main thread, or the queue would wait for its end for ever.
            writeSidecarTranscriptionDue(job.audio.parent_path(), false);
        } catch (const std::exception&) {
        }
    }
    host.post([self, audio = job.audio, outcome] {
        if (*self) (*self)->finishTranscription(audio, outcome);
    });
}

void TranscriptionQueue::endLoading() {
    if (!loading_) return;
    loading_.reset();
    host_.stopLoadingTimer();
}

// A transcribing report ends the loading phase and shows the real fraction, so 0.426 reads as 43
// percent. Any other report describes a model load and restarts the estimate from the present
// moment.
void TranscriptionQueue::showTranscriptionProgress(const Transcriber::Status& status) {
    if (!transcribing_) return;  // the job has ended
    if (status.kind == Transcriber::Status::Kind::transcribing) {
        endLoading();
        hint_.reset();
        fraction_ = status.fraction;
        status_ = localizedText("status.progress", "Transcriberen… %@%%",
                                {static_cast<long long>(std::llround(status.fraction * 100))});
        refresh();
        return;
    }
    // When one model load follows another, the old timer is stopped before a new one starts, so
    // two never run together.
    if (loading_) host_.stopLoadingTimer();
    loading_ = Loading{now_(), status.model, status.firstTime, status.expected};
    host_.startLoadingTimer();
}

void TranscriptionQueue::updateLoadingProgress() {
    if (!loading_ || !transcribing_) {
        host_.stopLoadingTimer();
        return;
    }
    const double elapsed = std::chrono::duration<double>(now_() - loading_->since).count();
    // During the first second the status line stays as it was, so a quick load does not show a
    // percentage at all.
    if (elapsed < 1) return;
    const int percent = loadingPercent(elapsed, loading_->expected);
    status_ = loading_->model == Transcriber::Model::speakers
                  ? localizedText("status.speakersPercent", "Sprekers herkennen… %@%%", {percent})
                  : localizedText("status.speechPercent", "Spraakmodel voorbereiden… %@%%", {percent});
    if (loading_->firstTime) hint_ = firstLoadHint();
    else hint_.reset();
    refresh();
}

void TranscriptionQueue::finishTranscription(const fs::path& audio, const std::shared_ptr<Outcome>& outcome) {
    // The state is cleared and shown before the alert, which returns only when it is closed;
    // otherwise the progress of an ended job would stay visible behind it.
    transcribing_.reset();
    endLoading();
    status_.clear();
    hint_.reset();
    fraction_.reset();
    refresh();
    if (!outcome->markdown) {
        host_.alert(localizedText("transcribe.failed", "Transcriberen mislukt"),
                    audio.filename().string() + ": " + outcome->error);
    } else {
        // The job returns its Markdown file; the JSON transcript has the same name beside it and
        // is what the finished line opens.
        fs::path json = *outcome->markdown;
        json.replace_extension("json");
        lastTranscript_ = json;
        done_ = {localizedText("done.transcript", "Transcript klaar: %@", {recordingTitle(json, host_.libraryRoot())}),
                 json};
        host_.transcriptWritten(json);
    }
    refresh();
    runNextTranscription();
}

}  // namespace tovik
