// The recorder's user-facing texts, why the controller stopped a recording on its own, and the
// clean-up of a recording whose start failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tovik {

struct RecordingStopReason {
    enum class Kind { writeFailed, diskFull, tooLong };
    Kind kind = Kind::tooLong;
    int32_t status = 0;     // writeFailed: what the writer reported
    int64_t freeBytes = 0;  // diskFull: what was left

    static RecordingStopReason writeFailed(int32_t status) { return {Kind::writeFailed, status, 0}; }
    static RecordingStopReason diskFull(int64_t freeBytes) { return {Kind::diskFull, 0, freeBytes}; }
    static RecordingStopReason tooLong() { return {Kind::tooLong, 0, 0}; }
};

std::string recordingStopMessage(const RecordingStopReason& reason);

// Nothing when the free space is unknown or enough; else the text that refuses to start.
std::optional<std::string> diskSpaceShortMessage(std::optional<int64_t> freeBytes, int64_t needed);

// A step of setting up the capture that the sound server refused, with its error number.
enum class CaptureStep { createStream, connectStream };
std::string captureFailureMessage(CaptureStep step, int status);

std::string tapFailedMessage(int status);
std::string noMicrophoneMessage();
std::string noDeviceMessage();
std::string startFailedMessage(int status);
std::string microphoneSwitchFailedMessage(const std::string& reason);
// The sound server went away during a recording and did not come back in time.
std::string soundServerLostMessage();

// After a failed start: removes the capture file, and its folder when nothing but the sidecar
// (or a stray ".DS_Store" from a shared disk) is left in it.
void removePartialRecording(const std::filesystem::path& captureFile);
// The second half of that: removes the folder when nothing but the sidecar is left in it.
void removeRecordingFolderIfBare(const std::filesystem::path& folder);

}  // namespace tovik
