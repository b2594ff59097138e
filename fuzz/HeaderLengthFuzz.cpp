// The scan's header readers on any bytes: an audio file from a copy, a sync or a music folder.
// The first byte names the file's extension, which chooses the reader; the rest is the file.
#include "app/library/ContainerHeaders.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr std::array<const char*, 10> names = {"a.m4a", "a.mp4", "a.m4b", "a.mov", "a.wav",
                                                          "a.WAV", "a.caf", "a.mp3", "a.flac", "a.aiff"};
    if (size == 0) return 0;
    static const int fd = ::memfd_create("audio", MFD_CLOEXEC);
    const char* name = names[data[0] % names.size()];
    ++data;
    --size;
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        return 0;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return 0;
    if (const auto length = tovik::headerLength(name, fd, info)) {
        // What a reader states is a length the scan can divide by.
        if (length->frames <= 0 || length->sampleRate <= 0) __builtin_trap();
    }
    return 0;
}
