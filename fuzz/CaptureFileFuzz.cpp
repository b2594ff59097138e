// The capture file reader on any bytes: a file left by a crash, a flipped bit, a hostile file.
#include "app/capture/CaptureFile.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An in-memory file, reached by path as the reader opens it.
    static const int fd = ::memfd_create("capture.caf", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    try {
        tovik::CaptureFileReader reader("/proc/self/fd/" + std::to_string(fd));
        std::vector<float> buffer(4096 * static_cast<size_t>(reader.format().channels));
        while (reader.read(buffer.data(), 4096) > 0) {
        }
    } catch (const tovik::CaptureFileReader::Failure&) {
    }
    return 0;
}
