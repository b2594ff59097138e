// The warnings while recording that a channel stays silent: the microphone in use is the
// built-in one behind a closed lid, or it delivers nothing; the computer's own sound does not
// reach the recording. Each warns at most once per recording, and the recording goes on whatever
// the user answers. A self-test answer that arrives after its recording ended changes nothing.
#pragma once

#include "app/capture/AudioDevices.h"
#include "app/recording/SystemAudioCheck.h"
#include "app/shell/ShellServices.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovik {

// What the warnings read of the machine and do about it; tests give their own.
struct CaptureWarningEnvironment {
    using Clock = std::chrono::system_clock;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<std::optional<uint32_t>()> preferredMicrophone;
    std::function<bool()> lidClosed;
    std::function<bool(uint32_t microphone)> isBuiltIn;
    std::function<std::optional<std::string>(uint32_t microphone)> microphoneName;
    std::function<std::optional<AudioDeviceEntry>(std::optional<uint32_t> excluding)> alternativeMicrophone;
    std::function<void(const std::string& uid)> useMicrophone;
    std::function<void()> openSoundSettings;
    std::function<void()> openPrivacySettings;
    AlertPresenter alert;
    // The environment of the real machine, with the shell's own choices and alerts.
    static CaptureWarningEnvironment system(std::function<void(const std::string&)> useMicrophone,
                                            std::function<void()> openSoundSettings, AlertPresenter alert);
};

// The peaks a recording has carried since its start, on each channel.
struct CapturePeaks {
    float microphone = 0;
    float system = 0;
};

class CaptureWarnings {
public:
    using Clock = std::chrono::system_clock;
    CaptureWarnings(CaptureWarningEnvironment environment, SystemAudioCheck& systemAudio);

    // A recording started; `before` is the system-audio state read before its start.
    void recordingStarted(SystemAudioCheck::State before);
    void recordingStopped();
    // The recording tick: the seconds since the start and the peaks so far.
    void tick(double elapsed, const CapturePeaks& peaks);

    bool micWarningShown() const { return micWarningShown_; }
    bool systemAudioWarningShown() const { return systemAudioWarningShown_; }
    Clock::time_point systemAudioRecheckAt() const { return systemAudioRecheckAt_; }
    int systemAudioRechecks() const { return rechecks_; }

private:
    void checkMicrophone(double elapsed, const CapturePeaks& peaks);
    void recheckSystemAudio(const CapturePeaks& peaks);
    void answerAtStart(uint64_t recording, SystemAudioCheck::State before, std::optional<bool> heard);
    void heardSystemAudio(uint64_t recording);
    void showSystemAudioWarning(uint64_t recording);
    bool isRunning(uint64_t recording) const { return running_ && recording == recording_; }

    CaptureWarningEnvironment environment_;
    SystemAudioCheck& systemAudio_;
    // Recordings are told apart by number, never by the address of their recorder, which a
    // later recording may get again.
    uint64_t recording_ = 0;
    bool running_ = false;
    bool micWarningShown_ = false;
    bool systemAudioWarningShown_ = false;
    Clock::time_point systemAudioRecheckAt_ = Clock::time_point::max();
    int rechecks_ = 0;
};

// Opens the desktop's sound settings (pavucontrol) when there are some; false when none.
bool openSoundSettings();

}  // namespace tovik
