// The recording the tray's and the menu bar's commands act on: the chosen transcript while its
// file exists, else the one beside the latest recording; the header line that names it, the
// submenu that chooses another, and the finished result the done line shows until the tray menu
// was opened and closed.
#pragma once

#include <QObject>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

class QMenu;

namespace tovik {

class ShellContext;

class CurrentRecording : public QObject {
    Q_OBJECT
public:
    explicit CurrentRecording(ShellContext& context, QObject* parent = nullptr);

    // The audio file the menus act on, which the recording keeps: the newest this run recorded,
    // converted or chose, else the newest the library held at launch.
    std::optional<std::filesystem::path> lastRecording() const;
    std::optional<std::filesystem::path> currentTranscript() const;
    std::optional<std::string> latestRecordingName() const;
    // The recording's name: the file's name without extension when it lies in the library root,
    // else its folder's name.
    std::string recordingTitle(const std::filesystem::path& file) const;
    // The header line over the menus: the current recording's name and date, "latest" when it
    // is the newest folder of the library.
    std::string header();

    // Makes the transcript the one the menus act on (and the audio beside it the latest
    // recording); none: the user picks one in a panel.
    void choose(const std::optional<std::filesystem::path>& transcript);
    // The main window selected a recording folder: the menus act on it from now on.
    void select(const std::filesystem::path& folder);
    // A transcript picked in the panel; none when cancelled.
    std::optional<std::filesystem::path> chooseTranscript();
    // The menus act on this transcript (a summary of it started).
    void setTranscript(const std::filesystem::path& transcript) { lastTranscript_ = transcript; }

    // The newest recording of `root` again; with `forgetTranscript` also no chosen transcript,
    // no recording of this run's and no done line (another recordings folder, recordings renamed).
    void findNewest(const std::filesystem::path& root, bool forgetTranscript);
    // The same walk at launch, off the main thread and once the library's first list is in:
    // until it comes back the menus know no recording of the library's, and its result
    // refreshes the tray. A recording chosen or selected meanwhile stays the one the menus act
    // on; a library that changed meanwhile is walked again.
    void findNewestInBackground(const std::filesystem::path& root);
    // Whether the launch's walk has not come back yet.
    bool walking() const { return walking_; }
    // The library changed: the newest folder is looked for again when the header needs it.
    void libraryChanged();
    // A recording folder moved or was renamed: the latest recording, the chosen transcript and
    // the done line follow it.
    void followMove(const std::filesystem::path& from, const std::filesystem::path& to);
    // A recording folder went to the trash: what named it names the newest recording left.
    void forgetFolder(const std::filesystem::path& folder);
    // What the recording and the transcription queue finished since the last refresh: a new
    // transcript becomes the current one and its done line shows.
    void takeFinished();

    // The finished result the done line shows: its title and file.
    const std::optional<std::pair<std::string, std::filesystem::path>>& done() const { return done_; }
    void setDone(std::string title, std::filesystem::path file);
    void clearDone() { done_.reset(); }

    // The submenu of the newest transcripts, the current one checked, and "Other…".
    void rebuildChooseMenu(QMenu& menu);

private:
    std::optional<std::filesystem::path> latestRecordingFolder();
    void walkInBackground(int walk, const std::filesystem::path& root);
    // What the walk found newest in `root`: the last recording unless one was set since it started,
    // and the library's newest folder.
    void takeNewest(const std::filesystem::path& root, const std::optional<std::filesystem::path>& newest,
                    bool keepLastRecording);

    // Sets the recording's last recording, as seen by this object.
    void setLastRecording(const std::optional<std::filesystem::path>& audio);

    ShellContext& context_;
    // The last recording as this object last set or saw it: a different one was set by the
    // recording itself.
    std::optional<std::filesystem::path> seen_;
    std::optional<std::filesystem::path> lastTranscript_;
    std::optional<std::pair<std::string, std::filesystem::path>> done_;
    // The newest folder of the library, looked for again once the library changed.
    std::optional<std::filesystem::path> latestFolder_;
    bool latestFolderStale_ = true;
    // The walk in the background: its number (a later walk, or one on the main thread, makes it
    // void), whether a recording was set meanwhile, and whether the library changed meanwhile.
    int walks_ = 0;
    bool walking_ = false;
    bool lastRecordingSet_ = false;
    bool changedWhileWalking_ = false;
    // The header's date comes from the folder's sidecar or transcript and its title from date
    // formatters: both are made once per recording and name, not every second.
    struct Header {
        std::filesystem::path folder;
        std::string name;
        bool latest = false;
        std::string title;
    };
    std::optional<Header> header_;
};

}  // namespace tovik
