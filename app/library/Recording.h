// One recording folder as the library sees it, and the two rules every part of the application
// uses to find a folder's audio file and its transcript.
#pragma once

#include "app/files/DownloadWait.h"
#include "app/files/RecordingDates.h"
#include "app/files/RecordingSidecar.h"
#include "app/library/ContainerHeaders.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

// The cassette's tape colour; red when a sidecar names none or an unknown one.
enum class TapeColor { red, orange, yellow, green, blue, purple, navy };
// In the order the pickers show them.
inline constexpr std::array<TapeColor, 7> allTapeColors{TapeColor::red,  TapeColor::orange, TapeColor::yellow,
                                                        TapeColor::green, TapeColor::blue,  TapeColor::purple,
                                                        TapeColor::navy};
// Exact, case-sensitive: "Navy" is no colour.
std::optional<TapeColor> tapeColorNamed(const std::string& name);
std::string tapeColorName(TapeColor color);
// The sidecar's "color": none for red, which is never written.
std::optional<std::string> tapeColorStoredName(TapeColor color);

// Extensions (lower case) of the files that count as a recording's audio; the capture format
// ".caf" is not among them.
bool isAudioExtension(const std::string& extensionWithoutDot);

// The folder's audio file: the one named after the folder, else the first by plain name order;
// ".converting." files and hidden files never count.
std::optional<std::filesystem::path> audioFile(const std::filesystem::path& folder);
// The same among a folder's names (hidden ones left out, in plain code-point order) for a
// folder titled `title`.
std::optional<std::string> audioFileName(const std::string& title, const std::vector<std::string>& names);

// <folder>/<folder name>.json, where the folder's transcript is when it has one.
std::filesystem::path transcriptPath(const std::filesystem::path& folder);
// `transcriptPath` when that file exists.
std::optional<std::filesystem::path> transcriptFile(const std::filesystem::path& folder);

struct Recording {
    std::filesystem::path folder;  // its identity; the folder name is the title
    std::optional<std::filesystem::path> audio;
    Date date;
    double duration = 0;
    std::optional<std::filesystem::path> transcript;
    TapeColor color = TapeColor::red;
    std::vector<double> markers;  // as the sidecar stores them

    bool operator==(const Recording&) const = default;

    std::string title() const { return folder.filename().string(); }

    // Absent when the folder holds neither audio nor a transcript. Never fails otherwise.
    static std::optional<Recording> load(const std::filesystem::path& folder,
                                         const DownloadStatusProvider& provider = localDownloadStatus());
    // The same with the folder's `audioFile` and `transcriptFile` already found. `durationMissing`,
    // when given, tells whether the sidecar read lacks the duration the backfill would write.
    static std::optional<Recording> load(const std::filesystem::path& folder,
                                         const std::optional<std::filesystem::path>& audio,
                                         const std::optional<std::filesystem::path>& transcript,
                                         const DownloadStatusProvider& provider = localDownloadStatus(),
                                         bool* durationMissing = nullptr);
    // The same with the folder's sidecar already read (`meta`: absent when it did not read or
    // decode) and, when given, what headerLength told of the audio file.
    static std::optional<Recording> loadRead(const std::filesystem::path& folder,
                                             const std::optional<std::filesystem::path>& audio,
                                             const std::optional<std::filesystem::path>& transcript,
                                             const std::optional<RecordingMeta>& meta,
                                             const std::optional<HeaderLength>* audioHeader,
                                             const DownloadStatusProvider& provider, bool* durationMissing);
};

}  // namespace tovik
