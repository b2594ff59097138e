// The welcome shown inside the main window at a first launch: step 1 says where Tovik lives and
// shows the record and dictate shortcuts as keycaps; step 2 shows what Tovik needs (microphone,
// the computer's own sound, automatic paste, the sync folder) and offers opening at login.
// "Begin" ends the welcome; a login item that cannot be written keeps step 2 and says why.
#pragma once

#include "app/library/SyncFolder.h"
#include "app/recording/Permissions.h"
#include "app/recording/SystemAudioCheck.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tovik {

class Activity;
class AllowedMark;
class Preferences;
class SystemAudioPermissionControl;

struct WelcomeServices {
    SyncFolder* sync = nullptr;
    // Blocks; polled off the main thread. None: the sound server is asked, and a server that does
    // not answer is told on the microphone row.
    std::function<bool()> microphone;
    std::function<bool()> pasteAllowed;  // XTest on an X display
    std::function<void(bool)> setLoginItem;  // throws with the reason
    // false: the desktop has no sound settings Tovik knows (the page then says so).
    std::function<bool()> openSoundSettings;
    // Whether the desktop shows tray icons (blocks for a bus round trip); none: it does. Without a
    // tray host the window is where Tovik is, and the first page says so.
    std::function<bool()> trayHost;
    // The self-test of the computer's own sound that the system-audio row's button runs; none:
    // no test can run.
    std::shared_ptr<SystemAudioCheck> systemAudioCheck;
    // Where the self-test's verdicts are stored (default: the standard store).
    const Preferences* standard = nullptr;
};

class WelcomeView : public QWidget {
    Q_OBJECT
public:
    WelcomeView(Activity& activity, Preferences& preferences, WelcomeServices services, QWidget* parent = nullptr);
    ~WelcomeView() override;

    int step() const;
    // Each key of a shortcut's display text ("Ctrl", "Alt", "Super", "R"), one keycap each.
    static QStringList keycaps(const std::string& displayText);
    QStringList recordKeycaps() const { return recordKeys_; }
    QPushButton& nextButton() { return *next_; }
    QPushButton& backButton() { return *back_; }
    QCheckBox& loginToggle() { return *login_; }
    // The red line after a failed login item; empty while there is none.
    QString loginErrorText() const;
    QString title() const;
    // Where Tovik is, under the first page's title: the tray, or this window without a tray host.
    QString whereText() const { return where_; }
    // The access rows' states as shown.
    Permissions::State microphone() const { return mic_; }
    bool pasteAllowed() const { return paste_; }
    QString microphoneNote() const;
    // Runs one poll now (the page polls once a second while shown).
    void poll();
    // Polls whose probes came back since the page was made.
    int pollsAnswered() const { return pollsAnswered_; }
    SystemAudioPermissionControl& systemAudioControl() { return *systemControl_; }
    // The line that says the desktop has no sound settings Tovik knows; hidden until asked.
    QLabel& soundSettingsMissing() { return *settingsMissing_; }
    // The sync row's reason while sync cannot be switched on; empty otherwise.
    QString syncReason() const;
    // "Begin": writes the login item when asked, then ends the welcome.
    void finish();

signals:
    // A poll's probes came back, or a login item failed: the page shows something new.
    void changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Probe {
        Permissions::Microphone microphone = Permissions::Microphone::none;
        bool paste = false;
    };
    QWidget* makeStep1();
    QWidget* makeStep2();
    // Shows the controls that fit the probes' last answers; the controls are made once.
    void updateControls();
    void openSoundSettings();
    void updateStep();
    void goTo(int step);

    Activity& activity_;
    Preferences& preferences_;
    WelcomeServices services_;
    Permissions::State mic_ = Permissions::State::unknown;
    bool paste_ = false;
    bool askedPaste_ = false;
    bool sync_ = false;
    SyncFolder::Availability cloud_ = SyncFolder::Availability::noAccount;
    std::optional<QString> loginError_;
    QStringList recordKeys_;
    QString where_;

    QStackedWidget* steps_;
    QLabel* stepTitle1_ = nullptr;
    QLabel* stepTitle2_ = nullptr;
    QLabel* dictateText_ = nullptr;
    QLabel* pasteDetail_ = nullptr;
    QLabel* micDetail_ = nullptr;
    bool serverUnreachable_ = false;
    AllowedMark* micAllowed_ = nullptr;
    QPushButton* micOpen_ = nullptr;
    SystemAudioPermissionControl* systemControl_ = nullptr;
    QLabel* settingsMissing_ = nullptr;
    AllowedMark* pasteAllowed_ = nullptr;
    QPushButton* pasteOn_ = nullptr;
    QPushButton* pasteRestart_ = nullptr;
    AllowedMark* syncAllowed_ = nullptr;
    QPushButton* syncOn_ = nullptr;
    QLabel* syncUnavailable_ = nullptr;
    QLabel* syncReason_ = nullptr;
    QWidget* dots_;
    QPushButton* back_;
    QCheckBox* login_;
    QPushButton* next_;
    QLabel* loginErrorLine_;
    QLabel* later_;
    QTimer poll_;
    bool probing_ = false;
    int pollsAnswered_ = 0;
};

}  // namespace tovik
