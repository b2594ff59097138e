// Turns a finished (or crash-left) capture file into the recording's AAC .m4a beside it.
#pragma once

#include "app/files/RecorderError.h"

#include <filesystem>

namespace tovik {

// The capture file is held by its writer or by another conversion.
class CaptureInUse : public RecorderError {
public:
    using RecorderError::RecorderError;
};

// Encodes <base>.caf through <base>.converting.m4a into <base>.m4a, replacing an existing .m4a in
// one rename, then removes the capture file, holding the capture's lock throughout. Blocking.
// Throws RecorderError (CaptureInUse when someone else holds the capture); on any failure the
// capture file and any earlier .m4a stay and no temporary file is left.
std::filesystem::path convertToM4A(const std::filesystem::path& cafPath);

// Encodes the capture file as AAC-LC, 48 kHz, two channels, in an MPEG-4 audio file at `outPath`.
// Throws RecorderError with the failing status.
void encodeM4A(const std::filesystem::path& cafPath, const std::filesystem::path& outPath);

// Encodes the best audio stream of any file FFmpeg reads (an import) the same way, resampled to
// 48 kHz and two channels. Throws RecorderError with the failing status.
void encodeAudioFileM4A(const std::filesystem::path& source, const std::filesystem::path& outPath);

}  // namespace tovik
