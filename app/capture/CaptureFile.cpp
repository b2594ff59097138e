#include "app/capture/CaptureFile.h"

#include "speech/runtime/platform/FileOps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

namespace tovik {
namespace {

static_assert(std::endian::native == std::endian::little, "samples are stored as the machine holds them");

// 'caff' file header, 'desc' chunk (header and 32 bytes), 'data' chunk header and its edit count.
constexpr int64_t descOffset = 8;
constexpr int64_t dataSizeOffset = 52 + 4;
constexpr int64_t dataOffset = 68;
constexpr uint32_t formatFloat = 1;
constexpr uint32_t formatLittleEndian = 2;
// A data chunk of unknown size runs to the end of the file.
constexpr int64_t sizeUntilEnd = -1;
constexpr double secondsBetweenSyncs = 5;
constexpr int maxChannels = 64;

void putBig(uint8_t* out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(value & 0xff);
        value >>= 8;
    }
}

uint64_t getBig(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
    return value;
}

constexpr uint32_t fourCC(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// Writes all bytes at `offset`; returns 0 or errno, and in `done` the bytes that were written.
int writeAllAt(int fd, const void* data, size_t size, int64_t offset, size_t& done) {
    done = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (done < size) {
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Reads up to `size` bytes at `offset`; returns the count, or -errno.
int64_t readAt(int fd, void* data, size_t size, int64_t offset) {
    auto* bytes = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Whether the bytes from `offset` to `fileSize` are whole chunks, each with a type of four
// printable characters.
bool chunksRunToEnd(int fd, int64_t offset, int64_t fileSize) {
    while (offset < fileSize) {
        uint8_t chunk[12];
        if (readAt(fd, chunk, sizeof chunk, offset) != int64_t{sizeof chunk}) return false;
        if (!std::all_of(chunk, chunk + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7f; })) return false;
        const auto size = static_cast<int64_t>(getBig(chunk + 4, 8));
        if (size < 0 || size > fileSize - offset - 12) return false;
        offset += 12 + size;
    }
    return true;
}

}  // namespace

CaptureFileWriter::CaptureFileWriter(const std::filesystem::path& path, int channels, double sampleRate)
    : channels_(channels) {
    if (channels < 1 || channels > maxChannels || !(sampleRate > 0)) {
        throw std::system_error(EINVAL, std::generic_category(), "capture file format");
    }
    // Never over an existing file: that may be the audio of an earlier recording. Non-blocking, so
    // that nothing in the file's place is ever waited on.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    struct stat st {};
    const int flags = ::fcntl(fd_, F_GETFL);
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd_);
        fd_ = -1;
        throw std::system_error(error, std::generic_category(), "not a regular file: " + path.string());
    }
    // Held until the close. Waits: someone else can hold a file this call has just made only for
    // a moment (a recovery looking whether it is free, or a conversion that finds no audio in it).
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }

    std::array<uint8_t, dataOffset> header{};
    uint8_t* p = header.data();
    putBig(p, fourCC("caff"), 4);
    putBig(p + 4, 1, 2);  // version
    putBig(p + 6, 0, 2);  // flags
    p += descOffset;
    putBig(p, fourCC("desc"), 4);
    putBig(p + 4, 32, 8);
    putBig(p + 12, std::bit_cast<uint64_t>(sampleRate), 8);
    putBig(p + 20, fourCC("lpcm"), 4);
    putBig(p + 24, formatFloat | formatLittleEndian, 4);
    const uint32_t bytesPerFrame = static_cast<uint32_t>(channels) * 4;
    putBig(p + 28, bytesPerFrame, 4);  // bytes per packet
    putBig(p + 32, 1, 4);              // frames per packet
    putBig(p + 36, static_cast<uint32_t>(channels), 4);
    putBig(p + 40, 32, 4);             // bits per channel
    p += 44;
    putBig(p, fourCC("data"), 4);
    putBig(p + 4, static_cast<uint64_t>(sizeUntilEnd), 8);
    putBig(p + 12, 0, 4);  // edit count

    size_t done = 0;
    if (const int status = writeAllAt(fd_, header.data(), header.size(), 0, done); status != 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(path.c_str());
        throw std::system_error(status, std::generic_category(), "cannot write " + path.string());
    }
    // The file's name must survive a power loss as well as its audio: the periodic syncs of the
    // data reach only the file itself.
    try {
        syncPath(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    } catch (const std::system_error&) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(path.c_str());
        throw;
    }
    syncBytes_ = static_cast<int64_t>(secondsBetweenSyncs * sampleRate) * bytesPerFrame;
}

CaptureFileWriter::~CaptureFileWriter() { close(); }

int CaptureFileWriter::append(const float* samples, int64_t frames, int64_t& stored) {
    stored = 0;
    if (fd_ < 0) return EBADF;
    if (frames <= 0) return 0;
    const int64_t bytesPerFrame = int64_t{channels_} * 4;
    const int64_t end = dataOffset + frames_ * bytesPerFrame;
    size_t done = 0;
    int status = writeAllAt(fd_, samples, static_cast<size_t>(frames * bytesPerFrame), end, done);
    stored = static_cast<int64_t>(done) / bytesPerFrame;
    frames_ += stored;
    if (status != 0) {
        // A fragment of a frame would shift every channel after it for a reader.
        if (static_cast<int64_t>(done) % bytesPerFrame != 0) {
            while (::ftruncate(fd_, static_cast<off_t>(dataOffset + frames_ * bytesPerFrame)) != 0 && errno == EINTR) {}
        }
        return status;
    }
    unsyncedBytes_ += static_cast<int64_t>(done);
    if (unsyncedBytes_ >= syncBytes_) {
        unsyncedBytes_ = 0;
        if (::fdatasync(fd_) != 0) return errno;
    }
    return 0;
}

int CaptureFileWriter::close() {
    if (fd_ < 0) return 0;
    const int64_t dataBytes = frames_ * int64_t{channels_} * 4;
    uint8_t size[8];
    putBig(size, static_cast<uint64_t>(dataBytes + 4), 8);
    size_t done = 0;
    int status = writeAllAt(fd_, size, sizeof size, dataSizeOffset, done);
    if (::fdatasync(fd_) != 0 && status == 0) status = errno;
    if (::close(fd_) != 0 && status == 0) status = errno;
    fd_ = -1;
    return status;
}

CaptureFileReader::CaptureFileReader(const std::filesystem::path& path) {
    // Non-blocking, so that a named pipe in the file's place is refused below instead of waited on;
    // never through a link, which would convert a file from anywhere into the recording.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd_ < 0) throw Failure{AVERROR(errno)};
    try {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw Failure{AVERROR(errno)};
        if (!S_ISREG(st.st_mode)) throw Failure{AVERROR_INVALIDDATA};
        const int64_t fileSize = st.st_size;

        uint8_t fileHeader[8];
        if (readAt(fd_, fileHeader, sizeof fileHeader, 0) != int64_t{sizeof fileHeader} ||
            getBig(fileHeader, 4) != fourCC("caff") || getBig(fileHeader + 4, 2) != 1) {
            throw Failure{AVERROR_INVALIDDATA};
        }
        bool described = false;
        int64_t bytesPerFrame = 0;
        // Every chunk moves the offset on by at least its 12-byte header, so the walk ends.
        for (int64_t offset = 8; offset <= fileSize - 12;) {
            uint8_t chunk[12];
            if (const int64_t n = readAt(fd_, chunk, sizeof chunk, offset); n != int64_t{sizeof chunk}) {
                throw Failure{n < 0 ? static_cast<int>(n) : AVERROR_INVALIDDATA};
            }
            const uint32_t type = static_cast<uint32_t>(getBig(chunk, 4));
            const auto size = static_cast<int64_t>(getBig(chunk + 4, 8));
            const int64_t body = offset + 12;
            if (type == fourCC("desc")) {
                uint8_t desc[32];
                if (size != 32 || readAt(fd_, desc, sizeof desc, body) != int64_t{sizeof desc}) {
                    throw Failure{AVERROR_INVALIDDATA};
                }
                const double rate = std::bit_cast<double>(getBig(desc, 8));
                const auto formatID = static_cast<uint32_t>(getBig(desc + 8, 4));
                const auto flags = static_cast<uint32_t>(getBig(desc + 12, 4));
                const auto bytesPerPacket = static_cast<int64_t>(getBig(desc + 16, 4));
                const auto framesPerPacket = getBig(desc + 20, 4);
                const auto channels = static_cast<int64_t>(getBig(desc + 24, 4));
                const auto bits = getBig(desc + 28, 4);
                if (formatID != fourCC("lpcm") || (flags & formatFloat) == 0 || (flags & formatLittleEndian) == 0 ||
                    bits != 32 || framesPerPacket != 1 || channels < 1 || channels > maxChannels ||
                    bytesPerPacket != channels * 4 || !std::isfinite(rate) || rate <= 0 || rate > 1e7) {
                    throw Failure{AVERROR_INVALIDDATA};
                }
                format_.channels = static_cast<int>(channels);
                format_.sampleRate = rate;
                bytesPerFrame = bytesPerPacket;
                described = true;
            } else if (type == fourCC("data")) {
                if (!described) throw Failure{AVERROR_INVALIDDATA};
                const int64_t available = fileSize - body - 4;
                if (available < 0) throw Failure{AVERROR_INVALIDDATA};
                int64_t dataBytes = available;
                if (size != sizeUntilEnd) {
                    if (size < 4) throw Failure{AVERROR_INVALIDDATA};
                    // A header that claims more than the file holds is read as far as the file
                    // goes; one that claims less counts only when well-formed chunks fill the
                    // rest of the file. Otherwise the size is damaged, and the samples after it
                    // are the recording's as much as those before.
                    if (size - 4 >= available || chunksRunToEnd(fd_, body + size, fileSize)) {
                        dataBytes = std::min(size - 4, available);
                    }
                }
                dataOffset_ = body + 4;
                format_.frames = dataBytes / bytesPerFrame;
                return;
            } else if (size < 0 || size > fileSize - body) {
                throw Failure{AVERROR_INVALIDDATA};
            }
            offset = body + size;
        }
        throw Failure{AVERROR_INVALIDDATA};
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

CaptureFileReader::~CaptureFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t CaptureFileReader::read(float* destination, int64_t maxFrames) {
    const int64_t frames = std::min(maxFrames, format_.frames - framesRead_);
    if (frames <= 0) return 0;
    const int64_t bytesPerFrame = int64_t{format_.channels} * 4;
    const int64_t n = readAt(fd_, destination, static_cast<size_t>(frames * bytesPerFrame),
                             dataOffset_ + framesRead_ * bytesPerFrame);
    if (n < 0) throw Failure{static_cast<int>(n)};
    // The file can only have shrunk under us; what is left is read as the end.
    const int64_t whole = n / bytesPerFrame;
    framesRead_ = whole < frames ? format_.frames : framesRead_ + whole;
    return whole;
}

bool isCaptureInUse(const std::filesystem::path& path) { return !FileLock::take(path, false, false).has_value(); }

}  // namespace tovik
