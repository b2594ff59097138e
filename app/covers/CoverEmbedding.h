// Putting the cover picture into a recording's .m4a, and keeping it in step with the recording's
// title, length and colour: the plan (leave, embed, clear the key), the picture, the copy of the
// audio with the new artwork that replaces the original, the sidecar's "coverKey" and the hidden
// cover file. Runs on the main thread; the file work runs on its own workers. Failures end
// quietly in a log line; the audio file is replaced only by a complete copy.
#pragma once

#include "app/files/DownloadWait.h"
#include "app/threads/TaskPool.h"

#include <QObject>

#include <atomic>
#include <filesystem>
#include <memory>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace tovik {

class CoverEmbedding : public QObject {
    Q_OBJECT
public:
    explicit CoverEmbedding(const DownloadStatusProvider& provider = localDownloadStatus(), QObject* parent = nullptr);
    ~CoverEmbedding() override;

    // Makes the folder's cover when it is missing, or with `refresh` when its title, length or
    // colour changed. `done` runs on the main thread when this request has ended, by any path
    // (at once for a folder whose embedding already runs).
    void embedCover(const std::filesystem::path& folder, bool refresh, std::function<void()> done = {});

    bool isEmbedding(const std::filesystem::path& folder) const;

    // The program ends: an embedding running finishes its file, none other begins.
    void stopWork();
    // The same, and returns once the running one has ended: the drawing uses the application's
    // fonts, which must outlive it.
    void finishWork();

    // Tells the player that a playing recording has a new picture; nothing until one is set.
    std::function<void(const std::filesystem::path& folder)> updatePlayingArtwork;

    // Stores the key in the sidecar (creating it with `created` when missing); throws on failure.
    static void storeKey(const std::filesystem::path& folder, std::chrono::sys_seconds created, const std::string& key);

private:
    struct Job;
    void plan(const std::shared_ptr<Job>& job);
    void clearKey(const std::shared_ptr<Job>& job);
    void embed(const std::shared_ptr<Job>& job);
    void finish(const std::shared_ptr<Job>& job);

    const DownloadStatusProvider& provider_;
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
    std::set<std::string> inFlight_;
    // Keys begun for each folder in this run: never begun again, whether they worked or not.
    std::map<std::string, std::set<std::string>> attempted_;
    // Last member: destroyed first, it waits for the work that posts back to this object. Covers
    // are the program's own upkeep: whatever the person does comes first.
    TaskPool workers_{"tovik.covers", 2, QThread::LowPriority};
};

}  // namespace tovik
