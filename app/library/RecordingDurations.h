// How long a recording is, without fetching audio that a sync service has not brought here.
#pragma once

#include "app/files/DownloadWait.h"
#include "app/files/RecordingSidecar.h"
#include "app/library/ContainerHeaders.h"
#include "app/library/Recording.h"

#include <filesystem>
#include <optional>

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
// The same with the audio file's header already read: `header`, when given, is what
// headerLength told of it.
double recordingDuration(const std::optional<std::filesystem::path>& audio, const std::optional<RecordingMeta>& meta,
                         const std::optional<std::filesystem::path>& transcript,
                         const std::optional<HeaderLength>* header, const DownloadStatusProvider& provider);

}  // namespace tovik
