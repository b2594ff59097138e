/*
 * Opens a file once, checks it through that descriptor and returns the same descriptor, so the
 * checks and later reads concern one file even if its name is reused. openOwnFile tests the kind
 * of file; openHandedOnFile adds a comparison of the first bytes with the extension. Readers that
 * need a path get one from heldFilePath.
 */
#include "app/files/HandedOnFiles.h"

#include "app/strings/StringTable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tovik {
namespace {

// Enough for the longest signature below.
constexpr size_t headSize = 12;

bool isMpegAudioSync(std::string_view head) {
    // A frame starts with eleven set bits: the whole first byte and the top three of the second.
    // FF FB passes, since FB & E0 is E0.
    return head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
           (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0;
}

bool at(std::string_view head, size_t offset, std::string_view tag) {
    // The size test comes first because substr throws when the offset is past the end; a short
    // head simply does not match.
    return head.size() >= offset + tag.size() && head.substr(offset, tag.size()) == tag;
}

std::string readHead(int fd, const fs::path& file) {
    std::string head(headSize, '\0');
    size_t total = 0;
    while (total < head.size()) {
        // pread leaves the descriptor's own position alone, so whoever receives it still reads
        // from the start. The loop covers short and interrupted reads.
        const ssize_t got = ::pread(fd, head.data() + total, head.size() - total, static_cast<off_t>(total));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    // Drops the unread zero bytes, so an empty file gives an empty head, which
    // beginsAsItsAudioFormat lets pass.
    head.resize(total);
    return head;
}

void checkFormat(int fd, const fs::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (!beginsAsItsAudioFormat(readHead(fd, file), extension)) {
        throw HandedOnFileError(HandedOnFileError::Kind::notAudio, file);
    }
}

}  // namespace

FileDescriptor openOwnFile(const fs::path& file) {
    // O_NONBLOCK: a pipe in the file's place would hold the open for good.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        // With O_NOFOLLOW, ELOOP is the answer to a link in the file's place; it is reported as a
        // refusal, not as a system error.
        if (errno == ELOOP) throw HandedOnFileError(HandedOnFileError::Kind::notOwnFile, file);
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    }
    struct stat info {};
    // The descriptor is examined instead of the path, so the answer is about the file actually
    // opened.
    if (::fstat(fd.get(), &info) != 0) throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    if (!S_ISREG(info.st_mode)) throw HandedOnFileError(HandedOnFileError::Kind::notOwnFile, file);
    // O_NONBLOCK was needed just for the open; it is cleared without touching the other status
    // flags, so later readers get an ordinary descriptor.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    }
    return fd;
}

HandedOnFileError::HandedOnFileError(Kind kind, const fs::path& file) : kind_(kind) {
    const std::string name = file.filename().string();
    message_ = kind == Kind::notOwnFile
                   ? localizedText("file.notOwnFile",
                                   "%@ is geen gewoon bestand van deze opname maar een koppeling, map of apparaat; "
                                   "Tovik gebruikt het niet.",
                                   {name})
                   : localizedText("file.notAudio", "%@ is geen audiobestand, al zegt de naam dat wel; Tovik gebruikt het niet.",
                                   {name});
}

bool beginsAsItsAudioFormat(std::string_view head, std::string extension) {
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (head.empty()) return true;
    if (extension == "m4a" || extension == "mp4" || extension == "m4b" || extension == "mov") {
        // The first box of an MP4 or QuickTime file.
        for (std::string_view box : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"})
            if (at(head, 4, box)) return true;
        return false;
    }
    // An MP3 may open with an ID3 tag or directly with a frame.
    if (extension == "mp3") return at(head, 0, "ID3") || isMpegAudioSync(head);
    if (extension == "aac") return at(head, 0, "ID3") || at(head, 0, "ADIF") || isMpegAudioSync(head);
    // Bytes 4 to 7 hold the chunk size and are skipped: "RIFF", four size bytes, "WAVE" makes the
    // full 12 bytes of headSize.
    if (extension == "wav") return (at(head, 0, "RIFF") || at(head, 0, "RF64")) && at(head, 8, "WAVE");
    if (extension == "aif" || extension == "aiff" || extension == "aifc") {
        return at(head, 0, "FORM") && (at(head, 8, "AIFF") || at(head, 8, "AIFC"));
    }
    if (extension == "flac") return at(head, 0, "fLaC") || at(head, 0, "ID3");
    if (extension == "caf") return at(head, 0, "caff");
    return true;
}

FileDescriptor openHandedOnFile(const fs::path& file) {
    FileDescriptor fd = openOwnFile(file);
    checkFormat(fd.get(), file);
    return fd;
}

// Descriptor 7 gives "/proc/self/fd/7". The path is good while `held` stays open in this process;
// after closing, the number may belong to another file.
fs::path heldFilePath(const FileDescriptor& held) { return fs::path("/proc/self/fd") / std::to_string(held.get()); }

}  // namespace tovik
