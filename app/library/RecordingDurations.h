// How long a recording is, without fetching audio that a sync service has not brought here,
// and the day sections of the library list ("Vandaag", "Gisteren", weekdays, dates).
#pragma once

#include "app/files/DownloadWait.h"
#include "app/files/RecordingSidecar.h"
#include "app/library/Recording.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovik {


// True for a plain file, and for a synchronised one only in its newest version; false when its
// state cannot be read.
bool isDownloadedOrLocal(const std::filesystem::path& file,
                         const DownloadStatusProvider& provider = localDownloadStatus());

// The length of a local audio file in seconds; absent when it is not here, cannot be opened or
// holds nothing.
std::optional<double> audioFileDuration(const std::filesystem::path& audio,
                                        const DownloadStatusProvider& provider = localDownloadStatus());

// The audio file's length, else the sidecar's duration above 0, else the transcript's
// "duration" above 0, else 0.
double recordingDuration(const std::optional<std::filesystem::path>& audio, const std::optional<RecordingMeta>& meta,
                         const std::optional<std::filesystem::path>& transcript,
                         const DownloadStatusProvider& provider = localDownloadStatus());

// The calendar that day titles are computed in: a locale identifier ("nl") and a time zone
// identifier ("Europe/Amsterdam"; empty for the system's current zone).
struct DayCalendar {
    std::string locale;
    std::string timeZone;

    // The preferred locale and the system's time zone.
    static DayCalendar current();
};

std::string dayTitle(Date date, Date now, const DayCalendar& calendar);

struct DaySection {
    std::string title;
    std::vector<Recording> recordings;
    bool operator==(const DaySection&) const = default;
};

// Consecutive recordings with the same day title share a section.
std::vector<DaySection> daySections(const std::vector<Recording>& recordings, Date now, const DayCalendar& calendar);

}  // namespace tovik
