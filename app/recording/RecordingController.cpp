// The recording controller's own state: its environment, construction, the library root, the
// count of finalisings.
#include "app/recording/RecordingController.h"

#include "app/capture/Recorder.h"
#include "app/files/RecordingsFolder.h"
#include "app/files/TemporaryFiles.h"
#include "app/library/SyncFolder.h"
#include "app/recording/Permissions.h"
#include "app/recording/RecordingControllerInternal.h"
#include "app/strings/StringTable.h"

namespace fs = std::filesystem;

namespace tovik {

using Clock = std::chrono::system_clock;

std::string convertFailedTitle() {
    return localizedText("convert.failed", "Omzetten mislukt");
}

RecordingEnvironment RecordingEnvironment::system() {
    RecordingEnvironment environment;
    environment.freeBytes = [](const fs::path& path, int64_t enough) { return tovik::freeBytes(path, enough); };
    environment.now = [] { return Clock::now(); };
    environment.writeStatus = [](const Recorder& recorder) {
        return recorder.writer() ? recorder.writer()->lastWriteError() : 0;
    };
    environment.makeRecorder = [](const fs::path& capture) { return std::make_unique<Recorder>(capture); };
    environment.noteSystemAudio = [](float peak, double seconds) { Permissions::noteRecordedSystemAudio(peak, seconds); };
    return environment;
}

RecordingController::RecordingController(Preferences& shared, SyncFolder* sync, RecordingPrompts& prompts,
                                         TranscriptionJobSink& jobs, MarkersQueue& markers,
                                         RecordingEnvironment environment, QObject* parent)
    : QObject(parent),
      shared_(shared),
      sync_(sync),
      prompts_(prompts),
      jobs_(jobs),
      markers_(markers),
      environment_(std::move(environment)) {
    const RecordingEnvironment defaults = RecordingEnvironment::system();
    if (!environment_.freeBytes) environment_.freeBytes = defaults.freeBytes;
    if (!environment_.now) environment_.now = defaults.now;
    if (!environment_.writeStatus) environment_.writeStatus = defaults.writeStatus;
    if (!environment_.makeRecorder) environment_.makeRecorder = defaults.makeRecorder;
    if (!environment_.noteSystemAudio) environment_.noteSystemAudio = defaults.noteSystemAudio;
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &RecordingController::recordingTick);
}

RecordingController::~RecordingController() {
    // Waits for the background work; its continuations then find this object gone and are dropped.
    pool_.waitForDone();
    if (recorder_) recorder_->stop();
}

fs::path RecordingController::libraryRoot() const {
    if (sync_ && sync_->isOn() && sync_->root()) return *sync_->root();
    return outputFolder(shared_);
}

void RecordingController::setFinishing(int change) {
    finishing_ += change;
}

}  // namespace tovik

#include "moc_RecordingController.cpp"
