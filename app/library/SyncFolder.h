// The sync folder: a folder of the user's choice (preference "syncFolder") that a file-sync
// client keeps in step with the user's other computers. While sync is on (preference
// "iCloudSync") it is the library's root; new recordings are made in the local staging folder
// and published into it once finished. This object holds what is known about that folder for
// the whole run of the application, and runs the publishing of staged recordings.
#pragma once

#include "app/library/StagedPublishing.h"
#include "app/preferences/Preferences.h"

#include <QFuture>
#include <QObject>
#include <QThreadPool>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace tovik {

class SyncFolder : public QObject {
    Q_OBJECT

public:
    enum class Availability { available, noAccount, noContainer };

    // Whether the application is busy with a recording folder (transcribing, summarising, queued).
    using BusyTest = std::function<bool(const std::filesystem::path&)>;

    static constexpr const char* syncKey = "iCloudSync";
    static constexpr const char* folderKey = "syncFolder";

    // Lives on the main thread, which must run an event loop.
    explicit SyncFolder(Preferences& shared, std::filesystem::path staging, QObject* parent = nullptr);
    ~SyncFolder() override;

    // Looks for the chosen folder once, off this thread, then emits ready(), whatever it found.
    // Later calls do nothing.
    void prepareContainer();

    // True once the look-up has ended.
    bool containerChecked() const { return containerChecked_; }
    // The chosen folder as found at launch: an existing, writable folder; absent otherwise. It is
    // the library's root while sync is on.
    const std::optional<std::filesystem::path>& root() const { return root_; }
    // The preference is set and the folder was found at launch; the preference is read afresh.
    bool isOn() const;
    Availability availability() const;
    // Why a recording is not in the sync folder yet, for the user; `error` is why its move failed.
    std::string pendingUploadReason(const std::optional<std::error_code>& error) const;

    const std::filesystem::path& stagingFolder() const { return staging_; }
    // Whether the item lies directly in the staging folder (a file inside a staged recording does not).
    bool isInStagingFolder(const std::filesystem::path& item) const;

    bool isPublishing() const { return isPublishing_; }
    // Moves every finished staged recording out of staging: into the sync folder while sync is
    // on, into the recordings folder when sync was switched off meanwhile, and nowhere when sync
    // is set but its folder is missing. Folders the busy test names are left for a later run.
    // A run that starts while another one holds the staging folder (here or in another process)
    // ends at once with empty lists. Never fails; the future finishes on this object's thread.
    QFuture<PublishResult> publishStaged(BusyTest isBusy = {});

signals:
    // The look-up of the chosen folder has ended; emitted once.
    void ready();

private:
    struct PublishRun;
    void publishNext(const std::shared_ptr<PublishRun>& run);
    void finishMove(const std::shared_ptr<PublishRun>& run, const std::filesystem::path& folder,
                    const std::filesystem::path& target, const std::optional<PublishFailure>& failure);
    void finishRun(const std::shared_ptr<PublishRun>& run);
    std::optional<std::filesystem::path> configuredFolder() const;

    Preferences& shared_;
    std::filesystem::path staging_;
    bool containerLookupStarted_ = false;
    bool containerChecked_ = false;
    std::optional<std::filesystem::path> root_;
    bool isPublishing_ = false;
    // The sync folder went missing and that was logged; set back once it is reachable again.
    bool rootLossLogged_ = false;
    // Last member: its destructor waits for the background work, which posts back to this object.
    QThreadPool pool_;
};

}  // namespace tovik
