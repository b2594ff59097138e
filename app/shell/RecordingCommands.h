// The commands on recordings that the tray, the menu bar, Activity and the hot keys share:
// record, mark, transcribe a file, name speakers, share the current recording as a web page,
// and the library folder in the file manager.
#pragma once

#include <QObject>
#include <QPointer>

class QMenu;

namespace tovik {

class CurrentRecording;
class ShareMenu;
class ShellContext;

class RecordingCommands : public QObject {
    Q_OBJECT
public:
    RecordingCommands(ShellContext& context, CurrentRecording& current, QObject* parent = nullptr);

    void toggleRecording();
    void markMoment();
    // Audio or video files picked in a panel, brought into the library and transcribed.
    void transcribeFile();
    // The main window on the current recording's naming sheet.
    void nameSpeakers();
    // Asks compact or as recorded, builds the page off the main thread, then offers the share menu.
    void shareWebPage();
    QMenu* shareMenu() const;
    // The library folder in the file manager (made first when missing).
    void openFolder();

private:
    ShellContext& context_;
    CurrentRecording& current_;
    QPointer<ShareMenu> shareMenu_;
};

}  // namespace tovik
