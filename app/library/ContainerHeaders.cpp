#include "app/library/ContainerHeaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace tovik {

namespace {

// A hostile file could hold millions of empty boxes or chunks; real headers hold a few dozen.
constexpr int maxEntries = 4096;

// A regular file read at offsets, every read checked against the file's size.
class HeaderFile {
public:
    explicit HeaderFile(const fs::path& path) : owned_(true) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat info {};
        if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) size_ = info.st_size;
    }
    // A file its caller opened and stated; it stays open.
    HeaderFile(int fd, const struct stat& info) : fd_(fd), size_(S_ISREG(info.st_mode) ? info.st_size : 0) {}
    ~HeaderFile() {
        if (owned_ && fd_ >= 0) ::close(fd_);
    }
    HeaderFile(const HeaderFile&) = delete;
    HeaderFile& operator=(const HeaderFile&) = delete;

    int64_t size() const { return size_; }
    bool read(int64_t offset, void* out, size_t count) const {
        if (offset < 0 || static_cast<uint64_t>(offset) > static_cast<uint64_t>(size_) ||
            count > static_cast<uint64_t>(size_ - offset))
            return false;
        if (count > block_.size()) return readAt(offset, out, count);
        // A header is a few dozen small boxes close together, each looked at several times:
        // they are read from the file a block at a time.
        if (offset < blockStart_ || offset + static_cast<int64_t>(count) > blockStart_ + blockSize_) {
            const auto size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block_.size()), size_ - offset));
            blockSize_ = 0;
            if (!readAt(offset, block_.data(), size)) return false;
            blockStart_ = offset;
            blockSize_ = static_cast<int64_t>(size);
        }
        std::memcpy(out, block_.data() + (offset - blockStart_), count);
        return true;
    }

private:
    bool readAt(int64_t offset, void* out, size_t count) const {
        auto* bytes = static_cast<char*>(out);
        while (count > 0) {
            const ssize_t got = ::pread(fd_, bytes, count, offset);
            if (got <= 0) return false;
            bytes += got;
            offset += got;
            count -= static_cast<size_t>(got);
        }
        return true;
    }

    bool owned_ = false;
    int fd_ = -1;
    int64_t size_ = 0;  // 0 for anything but a regular file that opened
    // A short recording's whole header, and the start of a long one, in one read.
    mutable std::array<char, 16384> block_{};
    mutable int64_t blockStart_ = 0;
    mutable int64_t blockSize_ = 0;
};

uint64_t bigEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

uint64_t littleEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// --- MP4 ---

struct Box {
    std::array<char, 4> name{};
    int64_t start = 0;  // of the payload
    int64_t end = 0;
    std::string_view type() const { return {name.data(), name.size()}; }
};

// The boxes between `start` and `end`, each checked to lie inside them.
template <typename Visit>
bool eachBox(const HeaderFile& file, int64_t start, int64_t end, Visit&& visit) {
    int64_t at = start;
    for (int n = 0; at < end; ++n) {
        if (n == maxEntries || end - at < 8) return false;
        unsigned char header[16];
        if (!file.read(at, header, 8)) return false;
        uint64_t size = bigEndian(header, 4);
        int64_t payload = at + 8;
        if (size == 1) {
            if (end - at < 16 || !file.read(at + 8, header + 8, 8)) return false;
            size = bigEndian(header + 8, 8);
            payload = at + 16;
        } else if (size == 0) {
            size = static_cast<uint64_t>(end - at);
        }
        if (size < static_cast<uint64_t>(payload - at) || size > static_cast<uint64_t>(end - at)) return false;
        Box box;
        std::memcpy(box.name.data(), header + 4, 4);
        box.start = payload;
        box.end = at + static_cast<int64_t>(size);
        if (!visit(box)) return true;
        at = box.end;
    }
    return true;
}

// The one child of that type; absent when there is none, several, or the boxes do not hold together.
std::optional<Box> onlyChild(const HeaderFile& file, const Box& parent, std::string_view type) {
    std::optional<Box> found;
    bool twice = false;
    const bool whole = eachBox(file, parent.start, parent.end, [&](const Box& box) {
        if (box.type() != type) return true;
        twice = found.has_value();
        found = box;
        return !twice;
    });
    if (!whole || twice) return std::nullopt;
    return found;
}

struct TimedHeader {
    uint64_t timescale = 0;
    uint64_t duration = 0;
};

// mvhd and mdhd begin alike: version and flags, then the times, the time scale and the duration,
// in 32 bits for version 0 and 64 for version 1. A duration of all ones states none.
std::optional<TimedHeader> timedHeader(const HeaderFile& file, const Box& box) {
    unsigned char bytes[32];
    if (box.end - box.start < 20 || !file.read(box.start, bytes, 4)) return std::nullopt;
    TimedHeader header;
    if (bytes[0] == 0) {
        if (!file.read(box.start, bytes, 20)) return std::nullopt;
        header.timescale = bigEndian(bytes + 12, 4);
        header.duration = bigEndian(bytes + 16, 4);
        if (header.duration == 0xFFFFFFFFu) return std::nullopt;
    } else if (bytes[0] == 1) {
        if (box.end - box.start < 32 || !file.read(box.start, bytes, 32)) return std::nullopt;
        header.timescale = bigEndian(bytes + 20, 4);
        header.duration = bigEndian(bytes + 24, 8);
        if (header.duration == UINT64_MAX) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (header.timescale == 0 || header.duration == 0 || header.duration > INT64_MAX) return std::nullopt;
    return header;
}

struct Edit {
    uint64_t duration = 0;  // in the movie's time scale
    int64_t mediaTime = 0;  // in the track's
};

// The track's one edit; absent when the list holds another number of edits, an empty one or
// one at another rate (those the demuxer works out itself).
std::optional<Edit> onlyEdit(const HeaderFile& file, const Box& elst) {
    unsigned char bytes[20];
    if (elst.end - elst.start < 8 || !file.read(elst.start, bytes, 8)) return std::nullopt;
    const int version = bytes[0];
    if (bigEndian(bytes + 4, 4) != 1 || version > 1) return std::nullopt;
    const int length = version == 1 ? 20 : 12;
    if (elst.end - elst.start < 8 + length || !file.read(elst.start + 8, bytes, static_cast<size_t>(length)))
        return std::nullopt;
    Edit edit;
    if (version == 1) {
        edit.duration = bigEndian(bytes, 8);
        edit.mediaTime = static_cast<int64_t>(bigEndian(bytes + 8, 8));
    } else {
        edit.duration = bigEndian(bytes, 4);
        edit.mediaTime = static_cast<int32_t>(bigEndian(bytes + 4, 4));
    }
    const bool normalRate = bigEndian(bytes + length - 4, 2) == 1 && bigEndian(bytes + length - 2, 2) == 0;
    if (!normalRate || edit.mediaTime < 0 || edit.duration == 0) return std::nullopt;
    return edit;
}

// The sample rate of the track's one sample description, when it is AAC or ALAC in the plain
// sound entry (the later QuickTime versions place the rate elsewhere).
std::optional<int> entrySampleRate(const HeaderFile& file, const Box& stsd) {
    unsigned char bytes[36];
    if (stsd.end - stsd.start < 8 + 36 || !file.read(stsd.start, bytes, 8) || bigEndian(bytes + 4, 4) != 1)
        return std::nullopt;
    if (!file.read(stsd.start + 8, bytes, 36)) return std::nullopt;
    const std::string_view format(reinterpret_cast<const char*>(bytes + 4), 4);
    if ((format != "mp4a" && format != "alac") || bigEndian(bytes + 16, 2) != 0) return std::nullopt;
    const auto rate = static_cast<int>(bigEndian(bytes + 32, 2));
    if (rate <= 0) return std::nullopt;
    return rate;
}

std::optional<HeaderLength> mp4Length(const HeaderFile& file) {
    std::optional<Box> moov;
    bool fragmented = false;
    if (!eachBox(file, 0, file.size(), [&](const Box& box) {
            // The samples after the movie box are not looked at: a file cut short in them
            // still states its length, as it does to the demuxer. A fragmented file says so in
            // its movie box (mvex).
            if (box.type() == "moof") fragmented = true;
            else if (box.type() == "moov") moov = box;
            return !fragmented && !moov;
        }))
        return std::nullopt;
    if (!moov || fragmented) return std::nullopt;
    const auto mvhdBox = onlyChild(file, *moov, "mvhd");
    if (!mvhdBox || onlyChild(file, *moov, "mvex")) return std::nullopt;
    const auto movie = timedHeader(file, *mvhdBox);
    if (!movie) return std::nullopt;
    std::optional<Box> sound;
    bool wellFormed = true;
    const bool whole = eachBox(file, moov->start, moov->end, [&](const Box& trak) {
        if (trak.type() != "trak") return true;
        const auto mdia = onlyChild(file, trak, "mdia");
        const auto hdlr = mdia ? onlyChild(file, *mdia, "hdlr") : std::nullopt;
        unsigned char handler[12];
        if (!hdlr || hdlr->end - hdlr->start < 12 || !file.read(hdlr->start, handler, 12)) {
            wellFormed = false;
            return false;
        }
        if (std::string_view(reinterpret_cast<const char*>(handler + 8), 4) != "soun") return true;
        // Which of several sound tracks counts is the decoder's choice.
        if (sound) wellFormed = false;
        sound = trak;
        return wellFormed;
    });
    if (!whole || !wellFormed || !sound) return std::nullopt;
    const auto mdia = onlyChild(file, *sound, "mdia");
    const auto mdhdBox = mdia ? onlyChild(file, *mdia, "mdhd") : std::nullopt;
    const auto media = mdhdBox ? timedHeader(file, *mdhdBox) : std::nullopt;
    const auto minf = mdia ? onlyChild(file, *mdia, "minf") : std::nullopt;
    const auto stbl = minf ? onlyChild(file, *minf, "stbl") : std::nullopt;
    const auto stsd = stbl ? onlyChild(file, *stbl, "stsd") : std::nullopt;
    const auto rate = stsd ? entrySampleRate(file, *stsd) : std::nullopt;
    // Counted in the track's time scale, which our recordings set to their sample rate.
    if (!media || !rate || media->timescale != static_cast<uint64_t>(*rate)) return std::nullopt;
    const TimedHeader track = *media;
    const uint64_t movieScale = movie->timescale;
    int edits = 0;
    if (!eachBox(file, sound->start, sound->end, [&](const Box& box) { return !(box.type() == "edts" && ++edits > 1); }) ||
        edits > 1)
        return std::nullopt;
    uint64_t frames = track.duration;
    if (edits == 1) {
        const auto edts = onlyChild(file, *sound, "edts");
        const auto elst = edts ? onlyChild(file, *edts, "elst") : std::nullopt;
        const auto edit = elst ? onlyEdit(file, *elst) : std::nullopt;
        if (!edit || static_cast<uint64_t>(edit->mediaTime) >= track.duration) return std::nullopt;
        // The edit plays from its media time for its duration, stated in the movie's time
        // scale and rounded to the nearest frame; it cannot play past the media's end.
        const unsigned __int128 scaled =
            (static_cast<unsigned __int128>(edit->duration) * track.timescale + movieScale / 2) / movieScale;
        frames = std::min<uint64_t>(track.duration - static_cast<uint64_t>(edit->mediaTime),
                                    scaled > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(scaled));
    }
    if (frames == 0 || frames > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return HeaderLength{static_cast<int64_t>(frames), *rate};
}

// --- WAV ---

// Plain, floating-point or extensible PCM whose data chunk lies whole in the file; a streamed
// file (no data size), a cut one or one whose "fact" count disagrees is left to the demuxer.
std::optional<HeaderLength> wavLength(const HeaderFile& file) {
    unsigned char bytes[16];
    if (!file.read(0, bytes, 12) || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::optional<HeaderLength> format;
    int blockAlign = 0;
    std::optional<uint64_t> dataBytes;
    std::optional<uint64_t> factFrames;
    int64_t at = 12;
    for (int n = 0; at + 8 <= file.size() && !dataBytes; ++n) {
        if (n == maxEntries || !file.read(at, bytes, 8)) return std::nullopt;
        const uint64_t size = littleEndian(bytes + 4, 4);
        const int64_t payload = at + 8;
        const std::string_view id(reinterpret_cast<const char*>(bytes), 4);
        if (id == "data") {
            if (size == 0 || size == 0xFFFFFFFFu || size > static_cast<uint64_t>(file.size() - payload))
                return std::nullopt;
            dataBytes = size;
            break;
        }
        if (size > static_cast<uint64_t>(file.size() - payload)) return std::nullopt;
        if (id == "fmt ") {
            if (size < 16 || !file.read(payload, bytes, 16)) return std::nullopt;
            const auto tag = littleEndian(bytes, 2);
            const auto channels = littleEndian(bytes + 2, 2);
            const auto rate = littleEndian(bytes + 4, 4);
            const auto align = littleEndian(bytes + 12, 2);
            const auto bits = littleEndian(bytes + 14, 2);
            // The length is the data's size divided by the block size: a header without one
            // (no bits per sample pass `% 8` too) is not trusted.
            if ((tag != 1 && tag != 3 && tag != 0xFFFE) || channels == 0 || rate == 0 || rate > 1'000'000 ||
                bits == 0 || bits % 8 != 0 || align == 0 || align != channels * (bits / 8))
                return std::nullopt;
            format = HeaderLength{0, static_cast<int>(rate)};
            blockAlign = static_cast<int>(align);
        } else if (id == "fact") {
            if (size < 4 || !file.read(payload, bytes, 4)) return std::nullopt;
            factFrames = littleEndian(bytes, 4);
        }
        at = payload + static_cast<int64_t>(size) + static_cast<int64_t>(size & 1);
    }
    if (!format || !dataBytes || blockAlign <= 0 || *dataBytes % static_cast<uint64_t>(blockAlign) != 0)
        return std::nullopt;
    format->frames = static_cast<int64_t>(*dataBytes / static_cast<uint64_t>(blockAlign));
    if (factFrames && *factFrames != static_cast<uint64_t>(format->frames)) return std::nullopt;
    return format;
}

}  // namespace

namespace {

enum class Container { none, mp4, wav };

Container containerOf(const fs::path& audio) {
    std::string extension = audio.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension == ".m4a" || extension == ".mp4" || extension == ".m4b" || extension == ".mov") return Container::mp4;
    if (extension == ".wav") return Container::wav;
    return Container::none;
}

std::optional<HeaderLength> lengthIn(const HeaderFile& file, Container container) {
    if (file.size() <= 0) return std::nullopt;
    return container == Container::mp4 ? mp4Length(file) : wavLength(file);
}

}  // namespace

std::optional<HeaderLength> headerLength(const fs::path& audio) {
    const Container container = containerOf(audio);
    if (container == Container::none) return std::nullopt;
    return lengthIn(HeaderFile(audio), container);
}

std::optional<HeaderLength> headerLength(const fs::path& audio, int fd, const struct stat& info) {
    const Container container = containerOf(audio);
    if (container == Container::none) return std::nullopt;
    return lengthIn(HeaderFile(fd, info), container);
}

}  // namespace tovik
