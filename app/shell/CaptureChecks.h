// The checks that a recording will be complete: two seconds after a launch that shows no welcome,
// whether the microphone and the computer's own sound can be recorded; while recording, the
// capture warnings (a silent microphone, no system audio).
#pragma once

#include <QObject>

#include <memory>

namespace tovik {

class CaptureWarnings;
class DeviceMenus;
class Recorder;
class ShellContext;

class CaptureChecks : public QObject {
    Q_OBJECT
public:
    CaptureChecks(ShellContext& context, DeviceMenus& deviceMenus, QObject* parent = nullptr);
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

    CaptureWarnings& warnings() const { return *warnings_; }

private:
    ShellContext& context_;
    std::unique_ptr<CaptureWarnings> warnings_;
    const Recorder* lastRecorder_ = nullptr;
    bool scheduled_ = false;
};

}  // namespace tovik
