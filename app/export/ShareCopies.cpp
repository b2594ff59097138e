/*
 * Prepares files for a share target and writes the files the user saves. makeShareCopies tests
 * each path with isInsideFolder: what lies in the private temporary folder passes through, the
 * rest goes through ensureDownloaded and copyForSharing. Copies and made documents get a fresh
 * UUID folder each, so files of the same name do not collide and keep their names.
 */
#include "app/export/ShareCopies.h"

#include "app/files/HandedOnFiles.h"
#include "app/files/PathLocks.h"
#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tovik {
namespace {

// O_EXCL refuses a name that already exists, so nothing is overwritten. A failure halfway throws
// and leaves the partial copy behind.
void copyDescriptor(int in, const fs::path& from, const fs::path& to) {
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + to.string());
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + from.string());
        }
        if (got == 0) break;
        // write may take less than it was offered: if it accepts 40000 of 65536 bytes, the next
        // round offers the remaining 25536.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "cannot write " + to.string());
            }
            done += put;
        }
    }
    // Closed by hand because a write error can surface as late as close, and a destructor could
    // not report it.
    if (::close(out.release()) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + to.string());
}

}  // namespace

// Compares the normalised text of the paths and does not consult the disk. For the folder /tmp/a,
// /tmp/a/x is inside, while /tmp/ab/x and /tmp/a itself are not.
bool isInsideFolder(const fs::path& file, const fs::path& folder) {
    std::string prefix = folder.lexically_normal().string();
    if (prefix.empty()) return false;
    if (prefix.back() != '/') prefix += '/';
    return file.lexically_normal().string().starts_with(prefix);
}

fs::path copyForSharing(const fs::path& file) {
    const fs::path folder = privateTemporaryDirectory() / "Share" / makeUUID();
    fs::create_directories(folder);
    const fs::path copy = folder / file.filename();
    // Held until the function returns, so it spans both the opening and the copying.
    PathLock lock(file);
    // From the descriptor that was checked: a link put in the file's place afterwards changes nothing.
    const FileDescriptor in = openHandedOnFile(file);
    copyDescriptor(in.get(), file, copy);
    return copy;
}

fs::path makeShareFile(std::string_view bytes, const std::string& name) {
    const fs::path folder = privateTemporaryDirectory() / "Share" / makeUUID();
    fs::create_directories(folder);
    const fs::path file = folder / name;
    writeFileAtomically(file, bytes);
    return file;
}

void saveShareDocument(std::string_view bytes, const fs::path& target) { writeFileAtomically(target, bytes); }

// Reads the whole file into memory before the target is written; an empty file gives an empty
// copy.
void saveCopy(const std::filesystem::path& file, const std::filesystem::path& target) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    writeFileAtomically(target, bytes.str());
}

std::vector<fs::path> makeShareCopies(const std::vector<fs::path>& files, const DownloadStatusProvider& provider) {
    const fs::path temp = privateTemporaryDirectory();
    std::vector<fs::path> result;
    for (const auto& file : files) {
        if (isInsideFolder(file, temp)) {
            result.push_back(file);
            continue;
        }
        ensureDownloaded(file, 5.0, false, 300.0, {}, provider);
        result.push_back(copyForSharing(file));
    }
    return result;
}

}  // namespace tovik
