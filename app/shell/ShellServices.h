// What the application shell needs of the recording controller and the transcription queue,
// which live in their own subsystems (ShellRecording, ShellTranscription; the program adapts the
// real ones), and the services the program gives the shell. The defaults below stand in until
// the application gives the real ones.
#pragma once

#include "app/library/StagedPublishing.h"
#include "app/shell/LaunchTask.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tovik {

class Recorder;

class ShellRecording {
public:
    virtual ~ShellRecording() = default;
    // A recorder is running.
    virtual bool isRecording() const = 0;
    // The running recording's capture file; none while nothing records.
    virtual std::optional<std::filesystem::path> captureFile() const = 0;
    // Stops the running recording and starts its finalisation (conversion, sidecar, publishing).
    // `finished` runs on the main thread when the finalisation has ended, successful or not.
    virtual void stopRecording(std::function<void()> finished) = 0;
    // At termination: stops the recorder at once, waits until every earlier marker change is
    // written, converts the capture file and completes its sidecar on this thread. Answers the
    // audio file; none when nothing recorded or the conversion failed (the capture file then
    // stays for the next launch).
    virtual std::optional<std::filesystem::path> stopForTermination() = 0;
    // At launch: offers the capture files a crash left behind for conversion. When the user
    // converts, answers true and runs `finished` on the main thread once every file was
    // converted and the staged recordings were published, with what the publishing moved.
    virtual bool offerRecovery(std::function<void(const PublishResult&)> finished) = 0;
    // The audio file of the newest recording this process made or converted.
    virtual std::optional<std::filesystem::path> lastRecording() const = 0;
    // `changed` runs on the main thread whenever a recording starts or stops, also by itself,
    // and when a finalisation ends.
    virtual void setChangeHandler(std::function<void()> changed) { (void)changed; }
    // The running recorder's input level; 0 when none runs.
    virtual float level() const = 0;
    // Starts a recording when none runs, else stops the running one.
    virtual void toggleRecording() = 0;
    // The running recorder, for the checks that belong to one recording; none while nothing records.
    virtual const Recorder* recorder() const { return nullptr; }
    // Free bytes the recording tick last measured during this recording.
    virtual std::optional<int64_t> recordingFreeBytes() const { return std::nullopt; }
    // Marks this moment of the running recording; false when none runs.
    virtual bool markMoment() { return false; }
    // Brings an audio or video file into the library and queues its transcription.
    virtual void importFile(const std::filesystem::path& chosen) { (void)chosen; }
    // Stopped recordings whose finalising has not ended.
    virtual int finishing() const { return 0; }
    // The preferred microphone changed: a running recording moves to it.
    virtual void microphoneChanged() {}
    // The audio file the menus act on from now on; none: no recording.
    virtual void setLastRecording(const std::optional<std::filesystem::path>& audio) { (void)audio; }
};

// The transcription queue as the menus see it.
class ShellTranscription {
public:
    virtual ~ShellTranscription() = default;
    // Queues a transcription the user asked for.
    virtual void transcribe(const std::filesystem::path& audio) = 0;
    // The finished result not yet shown (its done title and transcript), taken once.
    virtual std::optional<std::pair<std::string, std::filesystem::path>> takeDone() = 0;
    // `changed` runs on the main thread whenever the queue's status lines change.
    virtual void setChangeHandler(std::function<void()> changed) = 0;
};

class NoShellTranscription final : public ShellTranscription {
public:
    void transcribe(const std::filesystem::path&) override {}
    std::optional<std::pair<std::string, std::filesystem::path>> takeDone() override { return std::nullopt; }
    void setChangeHandler(std::function<void()>) override {}
};

// Nothing ever records.
class NoShellRecording final : public ShellRecording {
public:
    bool isRecording() const override { return false; }
    std::optional<std::filesystem::path> captureFile() const override { return std::nullopt; }
    void stopRecording(std::function<void()> finished) override { finished(); }
    std::optional<std::filesystem::path> stopForTermination() override { return std::nullopt; }
    bool offerRecovery(std::function<void(const PublishResult&)>) override { return false; }
    std::optional<std::filesystem::path> lastRecording() const override { return std::nullopt; }
    float level() const override { return 0; }
    void toggleRecording() override {}
};

// Shows a modal alert and answers the chosen button's index (-1: closed without one).
using AlertPresenter = std::function<int(const Alert&)>;

// Loads the speech recogniser once so that the first transcription or dictation does not wait
// for it; a recogniser that is loaded or loading is not loaded again. Runs off the main thread;
// it may throw (the next transcription reports a model that does not load).
using SpeechModelWarmUp = std::function<void()>;

// How many times this process began to load the recogniser and made the speaker labeller.
struct SpeechModelLoads {
    size_t recogniser = 0;
    size_t labeller = 0;
};

}  // namespace tovik
