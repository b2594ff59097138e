#include "speech/models/FileDownload.h"

#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The file the bytes arrive in. Where the file system allows it the file has no name until
// named(), so a download killed half-way leaves nothing; elsewhere it is a hidden file that
// this object removes unless it was handed over.
class ArrivingFile {
public:
    explicit ArrivingFile(const fs::path& destination)
        : folder_(destination.has_parent_path() ? destination.parent_path() : fs::path(".")) {
        fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            const std::string name = hiddenName();
            fd_ = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
            if (fd_ >= 0) path_ = name;
        }
        if (fd_ < 0) fail(errno, "cannot create a file in " + folder_.string());
    }
    ~ArrivingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    ArrivingFile(const ArrivingFile&) = delete;
    ArrivingFile& operator=(const ArrivingFile&) = delete;

    int fd() const { return fd_; }
    std::string describe() const { return path_.empty() ? folder_.string() : path_; }

    // Synced, closed and under a hidden name in the folder; the name until handOver().
    fs::path named() {
        if (::fsync(fd_) != 0) fail(errno, "cannot sync " + describe());
        if (path_.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            const std::string name = hiddenName();
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
                fail(errno, "cannot name the file received in " + folder_.string());
            path_ = name;
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail(errno, "cannot write " + path_);
        return path_;
    }
    void handOver() { path_.clear(); }

private:
    std::string hiddenName() const { return (folder_ / (".tovik-get-" + makeUUID())).string(); }

    fs::path folder_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

long downloadToFile(const FileDownload& download) {
    ArrivingFile file(download.destination);
    FileBody body(file.fd(), file.describe());
    int64_t received = 0;
    bool tooLarge = false;

    HttpGet request;
    request.url = download.url;
    request.headers = download.headers;
    request.maxRedirects = download.maxRedirects;
    request.progress = download.progress;
    request.body = [&](std::string_view piece) {
        if (download.expectedSize && static_cast<int64_t>(piece.size()) > *download.expectedSize - received) {
            tooLarge = true;
            return false;
        }
        received += static_cast<int64_t>(piece.size());
        return body.write(piece);
    };
    request.restart = [&] {
        received = 0;
        body.restart();
    };

    HttpResponse response;
    try {
        response = request.performFollowing();
    } catch (const HttpError&) {
        if (tooLarge) throw AnswerTooLarge(download.url, *download.expectedSize, true);
        body.throwIfFailed();
        throw;
    }
    if (download.accept && !download.accept(response.status)) return response.status;

    const fs::path complete = file.named();
    if (download.verify) download.verify(complete);
    moveItem(complete, download.destination, MoveMode::replace);
    file.handOver();
    const fs::path folder = download.destination.has_parent_path() ? download.destination.parent_path() : fs::path(".");
    try {
        syncPath(folder);
    } catch (const std::system_error&) {
    }
    return response.status;
}

}  // namespace tovik
