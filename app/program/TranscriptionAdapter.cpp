#include "app/program/TranscriptionAdapter.h"

#include "app/library/LibraryWatcher.h"
#include "app/presentation/Activity.h"

namespace tovik {

TranscriptionAdapter::TranscriptionAdapter(AlertPresenter alert, std::function<std::filesystem::path()> libraryRoot)
    : alert_(std::move(alert)),
      libraryRoot_(std::move(libraryRoot)),
      // Over the process's transcriber.
      queue_(*this, Transcriber::modelsFolder(),
             [](const TranscriptionJob& job, const Transcriber::StatusCallback& progress, std::stop_token stop) {
                 return Transcriber::shared()
                     .transcribe(job.audio, job.directory, job.ownRecording, progress, std::move(stop))
                     .first;
             }) {
    loadingTimer_.setInterval(500);
    connect(&loadingTimer_, &QTimer::timeout, this, [this] { queue_.updateLoadingProgress(); });
}

TranscriptionAdapter::~TranscriptionAdapter() = default;

void TranscriptionAdapter::enqueue(const TranscriptionJobRequest& job) {
    queue_.enqueue({job.audio, job.directory, job.ownRecording, job.automatic});
}

void TranscriptionAdapter::post(std::function<void()> task) {
    handBack_.post(std::move(task));
}

void TranscriptionAdapter::alert(const std::string& message, const std::string& informative) {
    alert_({message, informative, {"OK"}});
}

void TranscriptionAdapter::refreshStatus() {
    // The one writer of the transcription's fields: the tray and the windows read them there.
    auto& activity = Activity::shared();
    activity.setTranscribing(queue_.transcribing());
    activity.setTranscriptionStatus(queue_.transcriptionStatus());
    activity.setTranscriptionHint(queue_.transcriptionHint());
    activity.setTranscriptionFraction(queue_.transcriptionFraction());
    if (changed_ && !takingDone_) {
        changed_();
    }
}

std::optional<std::pair<std::string, std::filesystem::path>> TranscriptionAdapter::takeDone() {
    auto done = queue_.done();
    if (done) {
        // The queue reports the cleared line back; the caller is refreshing already.
        takingDone_ = true;
        queue_.clearDone();
        takingDone_ = false;
    }
    return done;
}

void TranscriptionAdapter::transcriptWritten(const std::filesystem::path& jsonFile) {
    // The library and the tray's latest recording take the new files in.
    LibraryWatcher::shared().scheduleChange();
    Q_EMIT transcriptReady(QString::fromStdString(jsonFile.string()));
}

}  // namespace tovik

#include "moc_TranscriptionAdapter.cpp"
