// The recorder's user-facing texts (the capture's, the capture file writer's and the conversion's),
// why the controller stopped a recording on its own, and the clean-up of a recording whose start
// failed.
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

// A status number with the system's explanation of it: "-28: No space left on device". Negative
// numbers are FFmpeg's (which include negated errno values), positive ones errno values.
std::string statusExplained(int status);

// The capture file's writer could not make the file in `folder` (the working folder when empty).
std::string fileCreateMessage(const std::filesystem::path& folder, int status);

// The message of a failed conversion to .m4a; the capture file stays at `cafPath`.
std::string convertFailedMessage(int status, const std::filesystem::path& cafPath);
// There is no capture file at `cafPath` to convert.
std::string convertMissingMessage(int status, const std::filesystem::path& cafPath);
// The capture file holds no whole frame; it stays.
std::string emptyCaptureMessage(const std::filesystem::path& cafPath);
// The capture's name already ends in .m4a, so the result would replace the capture itself.
std::string convertOntoItselfMessage(const std::filesystem::path& cafPath);

// After a failed start: removes the capture file, and its folder when nothing but the sidecar
// (or a stray ".DS_Store" from a shared disk) is left in it.
void removePartialRecording(const std::filesystem::path& captureFile);
// The second half of that: removes the folder when nothing but the sidecar is left in it.
void removeRecordingFolderIfBare(const std::filesystem::path& folder);

}  // namespace tovik
