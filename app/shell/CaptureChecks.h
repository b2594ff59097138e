// The checks that a recording will be complete: two seconds after a launch that shows no welcome,
// whether the microphone and the computer's own sound can be recorded; while recording, the
// capture warnings (a silent microphone, no system audio).
#pragma once

#include <QObject>

#include <memory>
#include <optional>

namespace tovik {

class CaptureWarnings;
class DeviceMenus;
class Dictation;
class Recorder;
class ShellContext;

class CaptureChecks : public QObject {
    Q_OBJECT
public:
    // The launch's alert waits while `dictation` runs: it would take the keyboard from the window
    // the dictated text is meant for.
    CaptureChecks(ShellContext& context, DeviceMenus& deviceMenus, const Dictation& dictation,
                  QObject* parent = nullptr);
    ~CaptureChecks() override;

    // A recording started, ticked or stopped: the warnings follow it.
    void recordingChanged();
    // The desktop's sound settings, or the alert that there are none Tovik knows.
    void openSoundSettingsOrExplain();

    // The launch decided on the permission check: it runs `permissionCheckDelayMs` later.
    void scheduleAfterLaunch(bool check);
    bool permissionCheckScheduled() const { return scheduled_; }
    void checkPermissionsAfterLaunch();
    void showLaunchPermissionAlert(bool systemAudioMissing);
    static constexpr int permissionCheckDelayMs = 2000;
    // After a dictation ended, the time its text takes to be pasted before an alert may show.
    static constexpr int afterDictationDelayMs = 1000;
    bool launchAlertWaiting() const { return waitingAlert_.has_value(); }

    CaptureWarnings& warnings() const { return *warnings_; }

private:
    bool dictationRunning() const;
    void dictationChanged();

    ShellContext& context_;
    const Dictation& dictation_;
    // The launch alert put off while a dictation runs: whether the computer's sound is missing.
    std::optional<bool> waitingAlert_;
    std::unique_ptr<CaptureWarnings> warnings_;
    const Recorder* lastRecorder_ = nullptr;
    bool scheduled_ = false;
};

}  // namespace tovik
