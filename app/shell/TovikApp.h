// The application object: lives for the whole run on the main thread, joins the shell's parts
// and runs the launch sequence. Each part is a class of its own (the tray menu, icon and clock,
// the hot keys and dictation, the capture checks, termination, the summaries, where the library
// lives, the speech models, the launch task); the parts reach each other through the references
// they were made with, and those made later through the calls this object gives them.
#pragma once

#include "app/shell/CaptureChecks.h"
#include "app/shell/CurrentRecording.h"
#include "app/shell/DeviceMenus.h"
#include "app/shell/DictationHost.h"
#include "app/shell/HelpPages.h"
#include "app/shell/HotKeyBindings.h"
#include "app/shell/LaunchDecisions.h"
#include "app/shell/LaunchTask.h"
#include "app/shell/LibraryStorage.h"
#include "app/shell/PortalShortcuts.h"
#include "app/shell/RecordingCommands.h"
#include "app/shell/ShellContext.h"
#include "app/shell/SpeechModels.h"
#include "app/shell/SummaryRequests.h"
#include "app/shell/TemplatesFolder.h"
#include "app/shell/Termination.h"
#include "app/shell/TrayClock.h"
#include "app/shell/TrayIcon.h"
#include "app/shell/TrayMenu.h"

#include <QObject>

namespace tovik {

class TovikApp : public QObject {
    Q_OBJECT
public:
    explicit TovikApp(ShellServices services, QObject* parent = nullptr);
    ~TovikApp() override;

    // The launch sequence; the launch task and the delayed checks start after it has returned.
    void launch();
    // A second launch handed over to this one: the main window comes forward.
    void reopen();
    int reopens() const { return reopens_; }

    ShellContext& context() { return context_; }
    CurrentRecording& currentRecording() { return current_; }
    SpeechModels& speechModels() { return speechModels_; }
    HelpPages& help() { return help_; }
    TemplatesFolder& templates() { return templates_; }
    SummaryRequests& summaries() { return summaries_; }
    RecordingCommands& commands() { return commands_; }
    PortalShortcuts& portal() { return portal_; }
    HotKeyBindings& hotKeys() { return hotKeys_; }
    TrayClock& clock() { return clock_; }
    TrayIcon& trayIcon() { return icon_; }
    DictationHost& dictation() { return dictation_; }
    Termination& termination() { return termination_; }
    LibraryStorage& storage() { return storage_; }
    DeviceMenus& deviceMenus() { return deviceMenus_; }
    CaptureChecks& captureChecks() { return captureChecks_; }
    TrayMenu& tray() { return tray_; }
    LaunchTask& launchTask() { return launchTask_; }
    DirectUpdater& updater() { return *context_.services().updater; }

    // Milliseconds after the launch for the speech-model check.
    static constexpr int speechModelCheckDelayMs = 3000;

signals:
    void stateChanged();
    void launchTaskFinished();

private:
    // The actions behind Activity, which the windows call.
    void installActivityActions();
    // The welcome, the main window and the permission check, as the launch's facts decide.
    void decideWelcomeAndWindow();
    void applyLaunchDecision(const LaunchDecision& decision);

    // In the order they are made: each part is made after those it holds.
    ShellContext context_;
    CurrentRecording current_;
    SpeechModels speechModels_;
    HelpPages help_;
    TemplatesFolder templates_;
    SummaryRequests summaries_;
    RecordingCommands commands_;
    PortalShortcuts portal_;
    HotKeyBindings hotKeys_;
    TrayClock clock_;
    TrayIcon icon_;
    DictationHost dictation_;
    Termination termination_;
    LibraryStorage storage_;
    DeviceMenus deviceMenus_;
    CaptureChecks captureChecks_;
    TrayMenu tray_;
    LaunchTask launchTask_;
    int reopens_ = 0;
};

}  // namespace tovik
