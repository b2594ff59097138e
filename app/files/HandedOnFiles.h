// A recording folder's file that the program hands on (embeds in a page, copies for sharing,
// converts, transcribes, puts a cover in) is checked first to be what its name says: a regular
// file of the folder itself, never a link (a sync peer can plant one that points anywhere), and,
// under an audio name, bytes that begin as that audio format does.
#pragma once

#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <filesystem>
#include <string>

namespace tovik {

// A file refused before it was handed on; the message names the file.
class HandedOnFileError : public MessageError {
public:
    enum class Kind {
        notOwnFile,  // a link, a folder, a pipe or a device in the file's place
        notAudio,    // an audio name on bytes of another kind
    };
    HandedOnFileError(Kind kind, const std::filesystem::path& file);
    Kind kind() const { return kind_; }
    const std::string& message() const override { return message_; }

private:
    Kind kind_;
    std::string message_;
};

// Opens the file for reading without following a link and checks it. Throws HandedOnFileError,
// or std::system_error when it cannot be opened at all.
FileDescriptor openHandedOnFile(const std::filesystem::path& file);

// Only the first check, for a conversion, whose input may be of any format: a regular file of
// the folder itself, never a link.
FileDescriptor openOwnFile(const std::filesystem::path& file);

// The path by which a reader that opens files by path itself (FFmpeg's demuxers) opens the file
// held open: the file that was checked, whatever a sync peer puts at its name meanwhile.
std::filesystem::path heldFilePath(const FileDescriptor& held);

// Whether bytes that begin a file could begin audio of the format its extension (without the
// dot, any case) names. Names that are no audio format pass, and so does an empty file: it hands
// nothing on, and its readers say it is empty.
bool beginsAsItsAudioFormat(std::string_view head, std::string extension);

}  // namespace tovik
