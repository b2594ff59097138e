/*
 * Reads, moves, copies, trashes and replaces items while holding a PathLock on the paths involved.
 * Operations on two paths pass both to one lock, so neither is free while the other is being
 * changed. Reads turn file errors into an absent value, whereas the changing operations throw.
 */
#include "app/files/FileCoordination.h"

#include "app/files/HandedOnFiles.h"
#include "app/files/PathLocks.h"
#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unicode/utf8.h>

namespace fs = std::filesystem;

namespace tovik {
namespace {

// Texts of a recording folder (transcripts, summaries, notes) are far smaller.
constexpr std::size_t textFileLimit = std::size_t{256} << 20;

bool isValidUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int64_t length = static_cast<int64_t>(text.size());
    int64_t index = 0;
    while (index < length) {
        UChar32 c;
        // U8_NEXT moves index past the sequence it reads and sets c negative when that is
        // ill-formed. Empty text skips the loop and is valid.
        U8_NEXT(bytes, index, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

void coordinateWriting(const fs::path& path, const std::function<void(const fs::path&)>& body) {
    PathLock lock(path);
    body(path);
}

std::optional<std::string> readTextCoordinated(const fs::path& path) {
    std::string text;
    {
        PathLock lock(path);
        // A named pipe or device in the file's place reads as unreadable, never as a wait.
        try {
            text = readRegularFile(path, textFileLimit);
        } catch (const std::system_error&) {
            return std::nullopt;
        }
    }
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> readOwnTextCoordinated(const fs::path& path) {
    std::string text;
    {
        PathLock lock(path);
        try {
            // The descriptor must stay open until the read ends, because heldFilePath names it by
            // number. Reading through it gets the file that was checked, even if the name is given
            // to another meanwhile.
            const FileDescriptor held = openOwnFile(path);
            text = readRegularFile(heldFilePath(held), textFileLimit);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

void moveItemCoordinated(const fs::path& from, const fs::path& to) {
    PathLock lock({from, to});
    moveItem(from, to, MoveMode::noReplace);
}

void copyItemCoordinated(const fs::path& item, const fs::path& folder) {
    const fs::path target = folder / item.filename();
    PathLock lock({item, target});
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link under the target name also counts
    // as existing.
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
        throw std::system_error(EEXIST, std::generic_category(), "cannot copy " + item.string() + " to " + target.string());
    }
    // Staging in the destination folder lets the last step be a move within that folder:
    // "notes.txt" is first copied to ".notes.txt.tovik-<UUID>". That move still refuses a target
    // created since the check above.
    const fs::path staged = folder / ("." + item.filename().string() + ".tovik-" + makeUUID());
    try {
        fs::copy(item, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        moveItem(staged, target, MoveMode::noReplace);
    } catch (...) {
        // The error_code form keeps a failed clean-up from replacing the error being rethrown.
        fs::remove_all(staged, ec);
        throw;
    }
}

void trashItem(const fs::path& path) {
    PathLock lock(path);
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
        throw std::system_error(ENOENT, std::generic_category(), "cannot move " + path.string() + " to the trash");
    }
    // Qt reports just success or failure here, so EIO stands for whatever went wrong; a missing
    // item was told apart above.
    if (!QFile::moveToTrash(QString::fromStdString(path.string()))) {
        throw std::system_error(EIO, std::generic_category(), "cannot move " + path.string() + " to the trash");
    }
}

void replaceFileWithItem(const fs::path& file, const fs::path& replacement) {
    PathLock lock({file, replacement});
    moveItem(replacement, file, MoveMode::replace);
}

}  // namespace tovik
