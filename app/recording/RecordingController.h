// The recording a user makes, from start to a finished recording folder: the checks before the
// start, the folder and its sidecar, the recorder, a tick that watches time, disk and writer, the
// stop, and the finalising that converts the capture file, completes the sidecar, publishes into
// the sync folder and queues the transcript. At launch it offers to convert capture files that a
// crash left behind, and it brings imported audio and video files into the library.
// A Qt Core object for the main thread, which must run an event loop. Its sources follow those
// seams: RecordingStartStop.cpp, RecordingFinalising.cpp, RecordingRecovery.cpp, and for imports
// RecordingImport.cpp.
#pragma once

#include "app/files/Markers.h"
#include "app/library/StagedPublishing.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/threads/TaskPool.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

class MarkersQueue;
class Recorder;
class SyncFolder;

// One transcription to queue: the audio to read, the folder its transcript goes to (none: the
// audio's own folder), whether it is one of our own recordings, and whether the application
// queued it by itself rather than at the user's request.
struct TranscriptionJobRequest {
    std::filesystem::path audio;
    std::optional<std::filesystem::path> directory;
    bool ownRecording = false;
    bool automatic = false;
    bool operator==(const TranscriptionJobRequest&) const = default;
};

// Where finished recordings and imports are queued for transcription.
class TranscriptionJobSink {
public:
    virtual ~TranscriptionJobSink() = default;
    // Appends the job and starts the queue when it is idle.
    virtual void enqueue(const TranscriptionJobRequest& job) = 0;
};

// The questions and alerts of recording, answered by the user (or a test's script).
class RecordingPrompts {
public:
    virtual ~RecordingPrompts() = default;
    // One modal alert with one default button.
    virtual void alert(const std::string& title, const std::string& text) = 0;
    // The notice shown before the first recording; true when the user accepts it.
    virtual bool acceptRecordingNotice(const std::string& title, const std::string& text) = 0;
    // Capture files left behind were found; true for `convertButton`, false for `laterButton`.
    virtual bool offerRecovery(const std::string& title, const std::string& text, const std::string& convertButton,
                               const std::string& laterButton) = 0;
};

// What the controller measures from the outside world; tests replace parts of it.
struct RecordingEnvironment {
    // Free bytes for this user on the volume of the path (see freeBytes in TemporaryFiles.h).
    std::function<std::optional<int64_t>(const std::filesystem::path&, int64_t enough)> freeBytes;
    std::function<std::chrono::system_clock::time_point()> now;
    // The capture file writer's last status (0: no error).
    std::function<int32_t(const Recorder&)> writeStatus;
    // The recorder of one recording; the capture file is given.
    std::function<std::unique_ptr<Recorder>(const std::filesystem::path&)> makeRecorder;
    // Hears of every stopped recording: its loudest sample of the computer's own sound and its
    // length in seconds (the system-audio permission state learns from it).
    std::function<void(float peak, double seconds)> noteSystemAudio;

    static RecordingEnvironment system();
};

// At launch: completes the sidecars of recordings that were converted but never completed (an
// audio file, no capture file, "recording" still set: a full disk or a crash between the two)
// among the direct subfolders of the folders given. Returns the folders completed.
std::vector<std::filesystem::path> completeConvertedRecordings(const std::vector<std::filesystem::path>& roots);

// At launch: the audio of finished recordings among the direct subfolders of the folders given
// whose automatic transcription was due when the program last ended and has not been made.
std::vector<std::filesystem::path> dueTranscriptions(const std::vector<std::filesystem::path>& roots);

class RecordingController : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t leastFreeBytes = 1'000'000'000;
    static constexpr int64_t enoughFreeBytes = 2'000'000'000;
    static constexpr double longestRecordingSeconds = 43'200;
    static constexpr double diskCheckInterval = 10;

    // `sync` may be absent (no sync folder support in this process); the others must outlive
    // the controller. `markers` is the queue every marker change of the recordings runs on.
    RecordingController(Preferences& shared, SyncFolder* sync, RecordingPrompts& prompts, TranscriptionJobSink& jobs,
                        MarkersQueue& markers, RecordingEnvironment environment = RecordingEnvironment::system(),
                        QObject* parent = nullptr);
    ~RecordingController() override;

    bool isRecording() const { return recorder_ != nullptr; }
    const Recorder* recorder() const { return recorder_.get(); }
    // Recordings stopped (or being recovered) whose finalising has not ended; quitting waits for 0.
    int finishing() const { return finishing_; }
    // The audio file the menus act on: set at each stop, conversion and recovery, and by the
    // shell when the user picks another; the shell keeps no copy of its own.
    const std::optional<std::filesystem::path>& lastRecording() const { return lastRecording_; }
    void setLastRecording(std::optional<std::filesystem::path> file) { lastRecording_ = std::move(file); }
    // The marks shown while recording, in seconds from the start.
    const Markers& recordingMarks() const { return recordingMarks_; }
    const std::optional<int64_t>& recordingFreeBytes() const { return recordingFreeBytes_; }

    // Stops a running recording, else starts one once the recording notice was accepted.
    void toggleRecording();
    // Starts a recording; every failure ends in one alert. Returns whether it records now.
    bool startRecording();
    // Marks the moment in the running recording; false (nothing marked) when none runs.
    bool markMoment();
    // Stops the running recording at once and finalises it in the background.
    void stopRecording();
    // The once-a-second check of a running recording: writer, disk, length. Run by a timer.
    void recordingTick();
    // The recorder could no longer record by itself.
    void handleRecorderFailure(const Recorder* recorder, const std::string& message);
    // For the termination path: stops a running recording and, on this thread, converts it and
    // completes its sidecar before returning; no cover, no move, no transcription. Returns the
    // .m4a, or nothing when no recording ran or the conversion failed (the capture file stays
    // for the next launch).
    std::optional<std::filesystem::path> stopAndFinalizeNow();

    // At launch: the capture files left in the library root and the staging folder, never the
    // running recording's.
    std::vector<std::filesystem::path> unfinishedCaptureFiles() const;
    // At launch: offers those files for conversion; with "Zet om" converts them one after
    // another, then publishes the staged recordings. Returns whether a conversion was started.
    bool offerRecovery();

    // Brings the chosen files into the library root one after another, each under a folder of
    // its own, in the background (the copy too; `importing` and `importPercent` say which file
    // and how much of it is copied). Once the last has ended it queues a manual transcription of
    // each imported audio file and shows the errors of the others in one alert. Files chosen
    // while an import runs wait until it has ended.
    void importFiles(std::vector<std::filesystem::path> chosen);
    // The chosen file whose import runs, and the whole percent of it copied so far.
    const std::optional<std::filesystem::path>& importing() const { return importing_; }
    int importPercent() const { return importPercent_; }

    // The library root: the sync folder while sync is on, else the recordings folder.
    std::filesystem::path libraryRoot() const;
    // Folders the application is busy with (transcribing, summarising, queued): the recovery's
    // publishing leaves them for a later run.
    void setBusyTest(std::function<bool(const std::filesystem::path&)> isBusy) { isBusy_ = std::move(isBusy); }
    // Puts the cover picture into a finished recording's folder (refreshing it) and calls `done`
    // on the main thread; finalising and recovery await it before publishing. Set by the
    // application; without it recordings get no cover here.
    using CoverEmbedder = std::function<void(const std::filesystem::path& folder, std::function<void()> done)>;
    void setCoverEmbedder(CoverEmbedder embedCover) { embedCover_ = std::move(embedCover); }

signals:
    // The start is about to begin capturing: the shared player must pause.
    void recordingStarting();
    // A recording started or stopped, a finalising ended, the tick ran, or an import began, went
    // on by a percent or ended: refresh the menu.
    void stateChanged();
    // A finalising ended with this audio file: the main window shows the new recording.
    void recordingFinished(const QString& audio);
    // Staged recordings that the recovery's publishing moved, for those who hold their paths.
    void recordingsMoved(const tovik::PublishResult& result);
    // An import's copy into the library went on: `share` of `chosen` is copied (0 to 1).
    void importProgress(const QString& chosen, double share);
    // The import of the files chosen together ended; `audio` is the first one imported, empty
    // when none was.
    void importFinished(const QString& audio);

private:
    struct Finalising;
    std::optional<int64_t> measureStartFreeSpace(const std::filesystem::path& root,
                                                 const std::filesystem::path& destination) const;
    void scheduleDiskCheck();
    void finalizeRecording(const std::filesystem::path& capture, int64_t droppedFrames);
    // The capture file's conversion into `work.audio` and the sidecar completion that follows
    // it; throws when the conversion fails (the capture file stays). A sidecar that could not be
    // written is noted in `work.sidecarFailure`.
    static void convertAndComplete(Finalising& work);
    // The alert for a recording whose audio is safe but whose sidecar still says it is recording.
    void alertSidecarFailure(const Finalising& work);
    void publish(const std::shared_ptr<Finalising>& work);
    void handOver(const std::shared_ptr<Finalising>& work);
    void convertRecovered(std::shared_ptr<std::vector<std::filesystem::path>> files, size_t next);
    void endRecovery();
    void setFinishing(int change);
    void embedCoverThen(const std::filesystem::path& audio, std::function<void()> then);
    // The files chosen together and what their imports gave so far.
    struct ImportBatch {
        std::vector<std::filesystem::path> files;
        size_t next = 0;
        std::vector<TranscriptionJobRequest> jobs;
        std::vector<std::string> failures;
    };
    void importNext();
    void finishImportBatch();

    Preferences& shared_;
    SyncFolder* sync_;
    RecordingPrompts& prompts_;
    TranscriptionJobSink& jobs_;
    MarkersQueue& markers_;
    RecordingEnvironment environment_;

    std::unique_ptr<Recorder> recorder_;
    QTimer timer_;
    std::optional<int64_t> recordingFreeBytes_;
    std::chrono::system_clock::time_point diskCheckedAt_{};
    bool diskChecking_ = false;
    uint64_t recordingNumber_ = 0;
    Markers recordingMarks_;
    std::optional<std::filesystem::path> lastRecording_;
    int finishing_ = 0;
    std::function<bool(const std::filesystem::path&)> isBusy_;
    CoverEmbedder embedCover_;
    // The batch in front is importing; the others wait their turn.
    std::deque<ImportBatch> imports_;
    std::optional<std::filesystem::path> importing_;
    int importPercent_ = 0;
    // Last member: the destructor waits for the background work, which reads this object's members.
    TaskPool pool_{"tovik.recording"};
};

}  // namespace tovik
