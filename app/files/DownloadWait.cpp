/*
 * Waits for a synchronised file by asking a status provider at intervals until its state is good
 * enough, the limit passes or a stop is requested. The provider and the clock are passed in, and
 * the defaults are shared, stateless objects. With the local provider the wait ends at its first
 * check, before a download is requested.
 */
#include "app/files/DownloadWait.h"

#include "app/strings/StringTable.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace tovik {
namespace {

class LocalStatus : public DownloadStatusProvider {
public:
    std::optional<ItemDownloadState> state(const std::filesystem::path&) const override {
        return ItemDownloadState{};
    }
    void startDownloading(const std::filesystem::path&) const override {}
};

class SteadyWaitClock : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    bool sleep(std::chrono::steady_clock::duration duration, std::stop_token stop) const override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // The predicate stays false, so a spurious wake-up does not cut the sleep short; the
        // timeout or a stop request ends it.
        woken.wait_for(lock, stop, duration, [] { return false; });
        return !stop.stop_requested();
    }
};

std::chrono::steady_clock::duration steadyDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

const DownloadStatusProvider& localDownloadStatus() {
    static const LocalStatus shared;
    return shared;
}

const WaitClock& realWaitClock() {
    static const SteadyWaitClock shared;
    return shared;
}

// file_ is declared before message_ and so initialised first; the message must read file_, since
// the parameter has been moved from.
DownloadError::DownloadError(std::string file)
    : file_(std::move(file)),
      message_(localizedText("icloud.downloadFailed", "%@ staat nog in de synchronisatiemap en kon niet worden opgehaald.",
                             {file_})) {}

std::optional<DownloadingStatus> downloadingStatus(const std::filesystem::path& file,
                                                   const DownloadStatusProvider& provider) {
    auto state = provider.state(file);
    if (!state || !state->ubiquitous) return DownloadingStatus::current;
    // A synchronised item without a reported status gives an absent value, which is not current,
    // so ensureDownloaded goes on to wait.
    return state->status;
}

void ensureDownloaded(const std::filesystem::path& file, double grace, bool requireCurrent, double limit,
                      std::stop_token stop, const DownloadStatusProvider& provider, const WaitClock& clock) {
    // A file that is merely downloaded does not return here, even without requireCurrent: the
    // newer version is requested first and gets the grace period to arrive.
    if (downloadingStatus(file, provider) == DownloadingStatus::current) return;
    provider.startDownloading(file);
    // Non-finite or negative figures would make the deadline meaningless: they count as 0.
    const double safeLimit = std::isfinite(limit) && limit > 0 ? std::min(limit, 1e9) : 0.0;
    const double safeGrace = std::isfinite(grace) && grace > 0 ? std::min(grace, 1e9) : 0.0;
    const auto start = clock.now();
    const auto deadline = start + steadyDuration(safeLimit);
    for (;;) {
        // Checked before sleeping, so a limit of 0 requests the download and throws at once. With
        // a limit of 1.2 the state is read at about 0.5, 1.0 and 1.5 seconds, then this throws.
        if (clock.now() >= deadline) throw DownloadError(file.filename().string());
        if (!clock.sleep(std::chrono::milliseconds(500), stop)) throw CancellationError();
        auto state = provider.state(file);
        if (!state || !state->ubiquitous) return;
        if (state->status == DownloadingStatus::current) return;
        if (state->status == DownloadingStatus::downloaded && !requireCurrent &&
            clock.now() - start >= steadyDuration(safeGrace)) {
            return;
        }
    }
}

}  // namespace tovik
