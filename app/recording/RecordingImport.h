// Importing an audio or video file: it becomes a recording folder of its own under the library
// root, with audio the recogniser can read and a sidecar that marks it as imported.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tovik {

// What FFmpeg finds in a file: an audio stream, a video stream that is more than attached cover
// art, and the container's creation time.
struct MediaProbe {
    bool hasAudio = false;
    bool hasVideo = false;
    std::optional<std::chrono::sys_seconds> creationTime;
};
// A file FFmpeg cannot open has nothing.
MediaProbe probeMedia(const std::filesystem::path& file);

// Told the share of the copy done (0 to 1), on the thread that copies.
using ImportProgress = std::function<void(double share)>;

// The recording folder for a chosen file and the file to use: the file itself when it already
// lies in a recording folder of the root named after it, else a new folder named after the file
// (unique in the root) holding a copy. Blocking. Only a regular file is imported: anything else
// throws MessageError "import.notAudio". A copy that fails (a full disk) throws
// "import.copyFailed" with the reason and leaves no folder behind.
std::pair<std::filesystem::path, std::filesystem::path> importTarget(const std::filesystem::path& file,
                                                                     const std::filesystem::path& root,
                                                                     const ImportProgress& progress = {});

// Checks the target, converts it to "<folder name>.m4a" when it is a video or its audio cannot be
// read as it is, and writes the imported sidecar unless the folder has one. Returns the audio file
// to transcribe. Blocking. Throws MessageError "import.notAudio" or "import.convertFailed" with the
// chosen file's name; file errors of the final move and the sidecar write are thrown as they are.
// A failure removes the folder when it holds a copy (the target is not the chosen file): it was
// made for this import and is no recording.
std::filesystem::path importAudioFile(const std::filesystem::path& target, const std::filesystem::path& folder,
                                      const std::filesystem::path& chosen);

}  // namespace tovik
