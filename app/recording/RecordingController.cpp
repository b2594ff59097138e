#include "app/recording/RecordingController.h"

#include "app/capture/M4AConversion.h"
#include "app/capture/Recorder.h"
#include "app/capture/RecorderMessages.h"
#include "app/files/MarkersQueue.h"
#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/files/TemporaryFiles.h"
#include "app/library/Recording.h"
#include "app/library/RecordingDurations.h"
#include "app/library/SyncFolder.h"
#include "app/recording/RecordingImport.h"
#include "app/strings/StringTable.h"

#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace tovik {
namespace {

using Clock = std::chrono::system_clock;

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "?";
    }
}

std::string notStartedTitle() {
    return localizedText("record.notStarted", "Opname niet gestart");
}

std::string stoppedTitle() {
    return localizedText("record.stopped", "Opname gestopt");
}

std::string convertFailedTitle() {
    return localizedText("convert.failed", "Omzetten mislukt");
}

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

}  // namespace

RecordingEnvironment RecordingEnvironment::system() {
    RecordingEnvironment environment;
    environment.freeBytes = [](const fs::path& path, int64_t enough) { return tovik::freeBytes(path, enough); };
    environment.now = [] { return Clock::now(); };
    environment.writeStatus = [](const Recorder& recorder) {
        return recorder.writer() ? recorder.writer()->lastWriteError() : 0;
    };
    environment.makeRecorder = [](const fs::path& capture) { return std::make_unique<Recorder>(capture); };
    return environment;
}

// One stopped recording on its way to the library.
struct RecordingController::Finalising {
    fs::path capture;
    int64_t droppedFrames = 0;
    fs::path audio;
    std::exception_ptr error;
};

RecordingController::RecordingController(Preferences& shared, SyncFolder* sync, RecordingPrompts& prompts,
                                         TranscriptionJobSink& jobs, RecordingEnvironment environment,
                                         QObject* parent)
    : QObject(parent),
      shared_(shared),
      sync_(sync),
      prompts_(prompts),
      jobs_(jobs),
      environment_(std::move(environment)) {
    const RecordingEnvironment defaults = RecordingEnvironment::system();
    if (!environment_.freeBytes) environment_.freeBytes = defaults.freeBytes;
    if (!environment_.now) environment_.now = defaults.now;
    if (!environment_.writeStatus) environment_.writeStatus = defaults.writeStatus;
    if (!environment_.makeRecorder) environment_.makeRecorder = defaults.makeRecorder;
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &RecordingController::recordingTick);
}

RecordingController::~RecordingController() {
    // Results posted back to this object after it is gone are dropped by Qt.
    pool_.waitForDone();
    if (recorder_) recorder_->stop();
}

fs::path RecordingController::libraryRoot() const {
    if (sync_ && sync_->isOn() && sync_->root()) return *sync_->root();
    return outputFolder(shared_);
}

std::optional<int64_t> RecordingController::measureStartFreeSpace(const fs::path& root,
                                                                  const fs::path& destination) const {
    const std::optional<int64_t> first = environment_.freeBytes(root, enoughFreeBytes);
    const std::optional<int64_t> second = environment_.freeBytes(destination, enoughFreeBytes);
    if (first && second) return std::min(*first, *second);
    return first ? first : second;
}

void RecordingController::toggleRecording() {
    if (recorder_) {
        stopRecording();
        return;
    }
    if (!shared_.boolValue(noticeShownKey).value_or(false)) {
        const bool accepted = prompts_.acceptRecordingNotice(
            localizedText("consent.title", "Vertel het als je opneemt"),
            localizedText("consent.text",
                          "In sommige landen, en bij zakelijk gebruik, ben je wettelijk verplicht om de andere "
                          "deelnemers vooraf te vertellen dat je het gesprek opneemt, en soms om toestemming te "
                          "vragen. Je bent zelf verantwoordelijk voor het naleven van de wet die voor jou geldt."));
        if (!accepted) return;
        shared_.setBool(noticeShownKey, true);
    }
    startRecording();
}

bool RecordingController::startRecording() {
    const fs::path root = newRecordingRoot(shared_);
    const fs::path destination = libraryRoot();
    const std::optional<int64_t> free = measureStartFreeSpace(root, destination);
    if (auto message = diskSpaceShortMessage(free, leastFreeBytes)) {
        prompts_.alert(notStartedTitle(), *message);
        return false;
    }
    if (recorder_) return false;

    const auto fail = [&](const std::string& text) {
        prompts_.alert(notStartedTitle(), text);
        Q_EMIT stateChanged();
        return false;
    };
    std::error_code error;
    fs::create_directories(root, error);
    if (error || !fs::is_directory(root)) {
        return fail(localizedText("record.folderFailed",
                                  "Kan de opnamemap %@ niet maken. Kies een andere map in Instellingen.",
                                  {root.string()}));
    }
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(environment_.now());
    const std::string title = defaultRecordingTitle(std::chrono::time_point_cast<Date::duration>(now),
                                                    recordingTitleLocale());
    const std::string name = uniqueFolderName(sanitizedFolderName(title), root);
    const fs::path folder = root / name;
    fs::create_directories(folder, error);
    if (error) return fail(std::system_error(error).what());

    RecordingMeta meta;
    meta.created = now;
    meta.recording = true;
    try {
        meta.write(folder);
    } catch (const std::exception& e) {
        // Nothing was recorded: an empty folder would only be litter in the library.
        fs::remove(folder, error);
        return fail(e.what());
    }

    std::unique_ptr<Recorder> recorder = environment_.makeRecorder(folder / (name + ".caf"));
    Recorder* const raw = recorder.get();
    recorder->onFailure = [this, raw](const std::string& message) { handleRecorderFailure(raw, message); };
    Q_EMIT recordingStarting();
    try {
        recorder->start();
    } catch (const std::exception& e) {
        // Also after the recorder's own free-space refusal: a folder with only a sidecar that
        // says it is still recording would never become a recording.
        removeRecordingFolderIfBare(folder);
        return fail(e.what());
    }

    recorder_ = std::move(recorder);
    ++recordingNumber_;
    recordingFreeBytes_ = free;
    diskCheckedAt_ = environment_.now();
    recordingMarks_ = Markers();
    timer_.start();
    Q_EMIT stateChanged();
    return true;
}

bool RecordingController::markMoment() {
    if (!recorder_ || !recorder_->writer()) return false;
    const double time = static_cast<double>(recorder_->writer()->frames()) / FileWriter::fileSampleRate;
    recordingMarks_.add(time);
    MarkersQueue::shared().enqueueChange(
        recorder_->url().parent_path(), [time](Markers& markers) { markers.add(time); },
        [](const std::exception_ptr& error) { qWarning("Tovik: a mark was not saved: %s", describe(error).c_str()); });
    return true;
}

void RecordingController::stopRecording() {
    if (!recorder_) return;
    recorder_->stop();
    // The recorder may be the caller (its failure callback): it goes once this call is over.
    std::shared_ptr<Recorder> stopped(std::move(recorder_));
    QMetaObject::invokeMethod(this, [stopped] {}, Qt::QueuedConnection);
    timer_.stop();
    lastRecording_ = stopped->url();
    Q_EMIT stateChanged();
    setFinishing(+1);
    finalizeRecording(stopped->url(), stopped->stats().droppedFrames());
}

void RecordingController::recordingTick() {
    if (!recorder_) {
        Q_EMIT stateChanged();
        return;
    }
    const auto now = environment_.now();
    const auto started = recorder_->startDate();
    const bool overLimit =
        started && std::chrono::duration<double>(now - *started).count() >= longestRecordingSeconds;
    std::optional<RecordingStopReason> reason;
    if (const int32_t status = environment_.writeStatus(*recorder_); status != 0) {
        reason = RecordingStopReason::writeFailed(status);
    } else if (recordingFreeBytes_ && *recordingFreeBytes_ < leastFreeBytes) {
        reason = RecordingStopReason::diskFull(*recordingFreeBytes_);
    } else if (overLimit) {
        reason = RecordingStopReason::tooLong();
    }
    if (reason) {
        stopRecording();
        prompts_.alert(stoppedTitle(), recordingStopMessage(*reason));
        return;
    }
    scheduleDiskCheck();
    Q_EMIT stateChanged();
}

void RecordingController::scheduleDiskCheck() {
    if (diskChecking_) return;
    if (std::chrono::duration<double>(environment_.now() - diskCheckedAt_).count() < diskCheckInterval) return;
    diskChecking_ = true;
    const uint64_t number = recordingNumber_;
    const fs::path folder = recorder_->url().parent_path();
    auto figure = std::make_shared<std::optional<int64_t>>();
    inBackground([this, folder, figure] { *figure = environment_.freeBytes(folder, enoughFreeBytes); },
                 [this, number, figure] {
                     diskChecking_ = false;
                     diskCheckedAt_ = environment_.now();
                     if (recorder_ && recordingNumber_ == number) recordingFreeBytes_ = *figure;
                 });
}

void RecordingController::handleRecorderFailure(const Recorder* recorder, const std::string& message) {
    if (!recorder_ || recorder_.get() != recorder) return;
    stopRecording();
    prompts_.alert(stoppedTitle(), message);
}

void RecordingController::finalizeRecording(const fs::path& capture, int64_t droppedFrames) {
    auto work = std::make_shared<Finalising>();
    work->capture = capture;
    work->droppedFrames = droppedFrames;
    inBackground(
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
        inBackground(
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
        inBackground(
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

std::vector<fs::path> RecordingController::unfinishedCaptureFiles() const {
    std::vector<fs::path> files = unfinishedRecordings(libraryRoot());
    const fs::path staging = sync_ ? sync_->stagingFolder() : stagingFolder();
    if (standardizedPath(staging) != standardizedPath(libraryRoot())) {
        for (const fs::path& file : unfinishedRecordings(staging)) files.push_back(file);
    }
    // A recording started before the launch task reached this point is never offered.
    if (recorder_) {
        const fs::path running = standardizedPath(recorder_->url());
        std::erase_if(files, [&](const fs::path& file) { return standardizedPath(file) == running; });
    }
    return files;
}

bool RecordingController::offerRecovery() {
    auto files = std::make_shared<std::vector<fs::path>>(unfinishedCaptureFiles());
    if (files->empty()) return false;
    std::string names;
    for (const fs::path& file : *files) names += file.filename().string() + "\n";
    const std::string title =
        files->size() == 1 ? localizedText("recovery.title.one", "Onafgemaakte opname gevonden")
                           : localizedText("recovery.title.many", "Onafgemaakte opnames gevonden");
    const std::string text =
        names + "\n" +
        localizedText("recovery.text",
                      "Tovik is tijdens het opnemen gestopt. Nu omzetten naar .m4a? Bij Later blijft het "
                      ".caf-bestand staan.");
    if (!prompts_.offerRecovery(title, text, localizedText("button.convert", "Zet om"),
                                localizedText("button.later", "Later"))) {
        return false;
    }
    setFinishing(+1);
    convertRecovered(files, 0);
    return true;
}

void RecordingController::convertRecovered(std::shared_ptr<std::vector<fs::path>> files, size_t next) {
    if (next == files->size()) {
        endRecovery();
        return;
    }
    auto work = std::make_shared<Finalising>();
    work->capture = (*files)[next];
    inBackground(
        [work] {
            try {
                work->audio = convertAndComplete(work->capture, 0);
            } catch (...) {
                work->error = std::current_exception();
            }
        },
        [this, work, files, next] {
            if (work->error) {
                prompts_.alert(convertFailedTitle(), describe(work->error));
            } else {
                lastRecording_ = work->audio;
            }
            convertRecovered(files, next + 1);
        });
}

void RecordingController::endRecovery() {
    const auto finish = [this] {
        setFinishing(-1);
        Q_EMIT stateChanged();
    };
    if (!sync_) {
        finish();
        return;
    }
    sync_->publishStaged(isBusy_).then(this, [this, finish](const PublishResult& result) {
        for (const StagedMove& move : result.moved) {
            if (lastRecording_ && lastRecording_->parent_path() == move.from) {
                lastRecording_ = audioFile(move.to).value_or(move.to / lastRecording_->filename());
            }
        }
        Q_EMIT recordingsMoved(result);
        finish();
    });
}

void RecordingController::importFile(const fs::path& chosen) {
    const auto [folder, target] = importTarget(chosen, libraryRoot());
    auto audio = std::make_shared<fs::path>();
    auto failure = std::make_shared<std::exception_ptr>();
    inBackground(
        [folder, target, chosen, audio, failure] {
            try {
                *audio = importAudioFile(target, folder, chosen);
            } catch (...) {
                *failure = std::current_exception();
            }
        },
        [this, folder, audio, failure] {
            if (*failure) {
                prompts_.alert(localizedText("transcribe.failed", "Transcriberen mislukt"), describe(*failure));
                Q_EMIT importFinished({});
                return;
            }
            jobs_.enqueue({*audio, folder, false, false});
            Q_EMIT importFinished(QString::fromStdString(audio->string()));
        });
}

void RecordingController::setFinishing(int change) {
    finishing_ += change;
}

void RecordingController::inBackground(std::function<void()> work, std::function<void()> then) {
    pool_.start([this, work = std::move(work), then = std::move(then)]() mutable {
        work();
        QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
    });
}

}  // namespace tovik
