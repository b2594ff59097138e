// Whether a file of a synchronised folder is really on this computer, and the wait for it.
// A plain folder holds every file locally; a sync client that keeps placeholders answers
// through its own status provider, and tests drive the wait with a fake provider and clock.
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace tovik {

enum class DownloadingStatus { current, downloaded, notDownloaded };

// What a provider reports for one item: whether it is kept by a sync service, and if so its state.
struct ItemDownloadState {
    bool ubiquitous = false;
    std::optional<DownloadingStatus> status;
};

class DownloadStatusProvider {
public:
    virtual ~DownloadStatusProvider() = default;
    // Absent when the state cannot be read; always read afresh.
    virtual std::optional<ItemDownloadState> state(const std::filesystem::path& file) const = 0;
    // Asks the sync service to fetch the item; failures are the provider's own business.
    virtual void startDownloading(const std::filesystem::path& file) const = 0;
};

// Files in plain folders: never ubiquitous.
const DownloadStatusProvider& localDownloadStatus();

// The clock of the wait: monotonic, so that a change of the wall clock neither ends nor stretches it.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // Returns false when stopped during the sleep.
    virtual bool sleep(std::chrono::steady_clock::duration duration, std::stop_token stop) const = 0;
};

const WaitClock& realWaitClock();

class DownloadError : public MessageError {
public:
    explicit DownloadError(std::string file);
    const std::string& message() const override { return message_; }
    const std::string& file() const { return file_; }
    static constexpr const char* key = "icloud.downloadFailed";

private:
    std::string file_;
    std::string message_;
};

// The wait was cancelled by its caller.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("cancelled") {}
};

// Current when the state cannot be read or the item is not ubiquitous; else the reported status.
std::optional<DownloadingStatus> downloadingStatus(const std::filesystem::path& file,
                                                   const DownloadStatusProvider& provider = localDownloadStatus());

// Returns once the file is on this computer (in its newest version with requireCurrent, or in
// any version after `grace` seconds); throws DownloadError after `limit` seconds, or
// CancellationError when `stop` is requested.
void ensureDownloaded(const std::filesystem::path& file, double grace, bool requireCurrent, double limit,
                      std::stop_token stop = {},
                      const DownloadStatusProvider& provider = localDownloadStatus(),
                      const WaitClock& clock = realWaitClock());

}  // namespace tovik
