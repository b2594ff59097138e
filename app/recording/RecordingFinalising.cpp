// The recording controller's finalising of a stopped recording: the conversion, the publishing
// into the sync folder or the recordings folder, and the hand-over to the library and the
// transcription queue; also the termination path's finalising on the spot.
#include "app/recording/RecordingController.h"

#include "app/capture/M4AConversion.h"
#include "app/capture/Recorder.h"
#include "app/files/MarkersQueue.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/Recording.h"
#include "app/library/RecordingDurations.h"
#include "app/library/SyncFolder.h"
#include "app/recording/RecordingControllerInternal.h"
#include "app/strings/StringTable.h"
#include "app/threads/HandOff.h"

#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace tovik {

// The capture file's conversion and the sidecar completion that follows it; throws when the
// conversion fails (the capture file stays).
fs::path convertAndComplete(const fs::path& capture, int64_t droppedFrames) {
    const fs::path m4a = convertToM4A(capture);
    const fs::path folder = m4a.parent_path();
    try {
        std::optional<double> duration;
        if (auto audio = audioFile(folder)) duration = audioFileDuration(*audio);
        completeSidecar(folder, duration, droppedFrames);
    } catch (const std::exception&) {
        // The audio is safe; a sidecar that cannot be written keeps its old content.
    }
    return m4a;
}

void RecordingController::finalizeRecording(const fs::path& capture, int64_t droppedFrames) {
    auto work = std::make_shared<Finalising>();
    work->capture = capture;
    work->droppedFrames = droppedFrames;
    runInBackground(
        pool_, this,
        [work] {
            try {
                // Every mark queued before the stop is in the sidecar before it is completed.
                MarkersQueue::shared().drain().wait();
                work->audio = convertAndComplete(work->capture, work->droppedFrames);
            } catch (...) {
                work->error = std::current_exception();
            }
        },
        [this, work] {
            if (work->error) {
                prompts_.alert(convertFailedTitle(), describe(work->error));
                setFinishing(-1);
                Q_EMIT stateChanged();
                return;
            }
            publish(work);
        });
}

void RecordingController::publish(const std::shared_ptr<Finalising>& work) {
    const fs::path folder = work->audio.parent_path();
    const bool staged = standardizedPath(folder).parent_path() ==
                        standardizedPath(sync_ ? sync_->stagingFolder() : stagingFolder());
    const bool syncSet = shared_.boolValue(SyncFolder::syncKey).value_or(false);
    auto moved = std::make_shared<std::optional<fs::path>>();
    auto failure = std::make_shared<std::exception_ptr>();

    if (sync_ && sync_->isOn() && sync_->root()) {
        const fs::path root = *sync_->root();
        runInBackground(
            pool_, this,
            [folder, root, moved, failure] {
                try {
                    *moved = moveIntoSyncFolder(folder, root);
                } catch (...) {
                    *failure = std::current_exception();
                }
            },
            [this, work, moved, failure] {
                if (*moved) {
                    work->audio = audioFile(**moved).value_or(**moved / work->audio.filename());
                    shared_.remove(pendingNoticeShownKey);
                } else {
                    qWarning("Tovik: the recording stays in the staging folder for now: %s",
                             describe(*failure).c_str());
                    std::optional<std::error_code> code;
                    try {
                        std::rethrow_exception(*failure);
                    } catch (const std::system_error& e) {
                        code = e.code();
                    } catch (...) {
                    }
                    showPendingNotice(code);
                }
                handOver(work);
            });
        return;
    }
    if (staged && syncSet) {
        showPendingNotice(std::nullopt);
    } else if (staged && !syncSet) {
        // Sync was switched off while recording: the recording belongs in the recordings folder.
        const fs::path destination = outputFolder(shared_);
        runInBackground(
            pool_, this,
            [folder, destination, moved] {
                try {
                    *moved = moveToFolder(folder, destination);
                } catch (const std::exception&) {
                }
            },
            [this, work, moved] {
                if (*moved) work->audio = **moved / ((*moved)->filename().string() + ".m4a");
                handOver(work);
            });
        return;
    }
    handOver(work);
}

void RecordingController::showPendingNotice(const std::optional<std::error_code>& error) {
    if (shared_.boolValue(pendingNoticeShownKey).value_or(false)) return;
    const std::string reason = sync_ ? sync_->pendingUploadReason(error) : std::string();
    const std::string text = localizedText(
        "icloud.pending.text",
        "Je opname staat veilig op deze computer en staat gewoon in Tovik: je kunt hem afspelen, transcriberen, "
        "hernoemen en verwijderen. Tovik zet hem in de synchronisatiemap zodra dat lukt.");
    prompts_.alert(localizedText("icloud.pending.title", "Nog niet in de synchronisatiemap"),
                   reason.empty() ? text : reason + "\n\n" + text);
    shared_.setBool(pendingNoticeShownKey, true);
}

void RecordingController::handOver(const std::shared_ptr<Finalising>& work) {
    if (lastRecording_ == work->capture) lastRecording_ = work->audio;
    if (shared_.boolValue(autoTranscribeKey).value_or(true)) {
        jobs_.enqueue({work->audio, std::nullopt, true, true});
    }
    Q_EMIT recordingFinished(QString::fromStdString(work->audio.string()));
    setFinishing(-1);
    Q_EMIT stateChanged();
}

std::optional<fs::path> RecordingController::stopAndFinalizeNow() {
    if (!recorder_) return std::nullopt;
    recorder_->stop();
    const std::unique_ptr<Recorder> stopped = std::move(recorder_);
    timer_.stop();
    lastRecording_ = stopped->url();
    MarkersQueue::shared().drain().wait();
    std::optional<fs::path> audio;
    try {
        audio = convertAndComplete(stopped->url(), stopped->stats().droppedFrames());
        lastRecording_ = audio;
    } catch (const std::exception& e) {
        qWarning("Tovik: the recording stays a capture file until the next launch: %s", e.what());
    }
    Q_EMIT stateChanged();
    return audio;
}

}  // namespace tovik
