/*
 * Turns a transcript file into an HTML page in a temporary folder of its own, for handing on. The
 * transcript, its audio, the logo and the summaries are collected first; the page then streams
 * through a buffering sink into a hidden partial file that is renamed once complete. The audio is
 * either encoded again to a small mono file or read from the original in pieces while the page is
 * written. Small owner classes close descriptors and remove temporary paths, so an error at any
 * step leaves through an exception without extra clean-up code.
 */
#include "app/export/WebPageFile.h"

#include "app/export/Summaries.h"
#include "app/export/WebExport.h"
#include "app/files/HandedOnFiles.h"
#include "app/files/PathLocks.h"
#include "app/files/RecordingNames.h"
#include "app/files/TemporaryFiles.h"
#include "app/library/Recording.h"
#include "app/models/DirectConfig.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/Transcript.h"
#include "speech/runtime/audio/AudioFileReader.h"
#include "speech/runtime/audio/AudioIOError.h"
#include "speech/runtime/audio/AudioFileWriter.h"
#include "speech/runtime/audio/FFmpegResampler.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tovik {
namespace {

// Settings of the compact audio: 22050 Hz at 32000 bits a second. An hour comes to about 14.4 MB,
// and to about 19.2 MB as Base64 in the page.
constexpr int compactRate = 22050;
constexpr int64_t compactBitRate = 32000;
// The most source frames asked for in one read, about 0.74 seconds at 44100 Hz, which bounds the
// decoded audio held at a time.
constexpr int64_t chunkFrames = 32768;
// A multiple of three, so that the Base64 of the pieces is the Base64 of the whole.
constexpr size_t base64Chunk = 3 * 256 * 1024;

std::string lowered(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char can have.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Has to be called straight after the failed system call, as a later call can overwrite errno.
[[noreturn]] void throwErrno(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// A file descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and by then it may belong to another open file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller and leaves -1, which the destructor skips.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Removes a path (and everything in it) when it goes, unless kept.
class RemovedUnlessKept {
public:
    explicit RemovedUnlessKept(fs::path path) : path_(std::move(path)) {}
    // Runs during exceptions as well, so failures to remove go into an error code and are ignored
    // instead of thrown.
    ~RemovedUnlessKept() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    RemovedUnlessKept(const RemovedUnlessKept&) = delete;
    RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
    // An empty path is the sign for "kept"; after this the destructor does nothing.
    void keep() { path_.clear(); }

private:
    fs::path path_;
};

// Reads up to `size` bytes, short only at the end of the file.
size_t readFully(int fd, char* buffer, size_t size, const fs::path& path) {
    size_t total = 0;
    while (total < size) {
        const ssize_t got = ::read(fd, buffer + total, size - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            throwErrno("Cannot read", path);
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return total;
}

// write may take just a part of the bytes, so the view is moved on by what was accepted until
// nothing is left.
void writeFully(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            throwErrno("Cannot write", path);
        }
        bytes.remove_prefix(static_cast<size_t>(put));
    }
}

// An outside file opened without blocking; only a regular file is read.
int openRegularFile(const fs::path& path) {
    // Without O_NONBLOCK, opening a named pipe that has no writer would wait. The caller owns the
    // returned descriptor.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throwErrno("Cannot open", path);
    struct stat info {};
    // The check asks the open descriptor and not the path, so it concerns the very file that will
    // be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "Not a regular file " + path.string());
    }
    return fd;
}

std::string readWholeFile(const fs::path& path) {
    Descriptor fd(openRegularFile(path));
    std::string bytes;
    char buffer[65536];
    while (size_t got = readFully(fd.get(), buffer, sizeof buffer, path)) bytes.append(buffer, got);
    return bytes;
}

// The audio the transcript names, when it is a file (or a link, which the export then refuses)
// under an audio name beside the transcript; otherwise the folder's own audio file.
std::optional<fs::path> recordingAudio(const Transcript& transcript, const fs::path& folder) {
    if (transcript.audioFile) {
        // Just the last component of the stored name is used, so a name with folders in it still
        // points into this folder. Names without a usable last component fall through to the
        // folder's own audio.
        const fs::path name = fs::path(*transcript.audioFile).filename();
        if (!name.empty() && name != "." && name != "..") {
            const fs::path candidate = folder / name;
            std::error_code ec;
            std::string extension = name.extension().string();
            if (!extension.empty()) extension.erase(0, 1);
            // symlink_status describes a link itself instead of its target. A missing file is
            // neither a regular file nor a link and leads to the fallback below.
            const auto status = fs::symlink_status(candidate, ec);
            if ((fs::is_regular_file(status) || fs::is_symlink(status)) && isAudioExtension(lowered(extension))) {
                return candidate;
            }
        }
    }
    return audioFile(folder);
}

}  // namespace

std::optional<fs::path> logoImageURL() {
    const fs::path logo = DirectConfig::resourcesFolder() / "Logo.png";
    std::error_code ec;
    if (fs::is_regular_file(logo, ec)) return logo;
    return std::nullopt;
}

// Takes the extension without its dot, in any case. Unknown ones are passed on, so "ogg" gives
// "audio/ogg"; an empty one gives "audio/", which safeAudioMIMEType replaces when the page is
// written.
std::string audioMIMEType(std::string_view extension) {
    const std::string ext = lowered(extension);
    if (ext == "m4a" || ext == "mp4" || ext == "m4b" || ext == "aac") return "audio/mp4";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "wav") return "audio/wav";
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return "audio/aiff";
    if (ext == "flac") return "audio/flac";
    return "audio/" + ext;
}

// Decodes the source in chunks, resamples them to mono, encodes them to a temporary M4A file and
// returns its bytes. The held descriptor is declared before the reader, so it outlives it.
std::string compactAudio(const fs::path& source) {
    const FileDescriptor held = openHandedOnFile(source);
    ffmpeg::AudioFileReader reader(heldFilePath(held));
    if (!reader.hasAudio() || reader.sampleRate() <= 0 || reader.channelCount() <= 0) {
        throw AudioIOError::decodeFailed("No audio in " + source.string());
    }
    const fs::path target = privateTemporaryDirectory() / ("compact-" + makeUUID() + ".m4a");
    // Covers both ways out: an exception while encoding, and the normal return, where the bytes
    // have been read before the file goes.
    RemovedUnlessKept removed(target);
    {
        ffmpeg::EncoderSettings settings;
        settings.codec = ffmpeg::Codec::aac;
        settings.sampleRate = compactRate;
        settings.channels = 1;
        settings.bitRate = compactBitRate;
        // FFmpeg's name for its M4A container format.
        settings.container = "ipod";
        ffmpeg::AudioFileWriter writer(target, settings);
        // The resampler's channel matrix makes the mono channel the mean of the source's channels.
        auto resampler = ffmpeg::makeResampler(AV_SAMPLE_FMT_FLTP, reader.sampleRate(), reader.channelCount(),
                                               compactRate, 1);
        ffmpeg::Channels input, output(1);
        // The resampler can hold samples back and give none for a chunk, in which case nothing is
        // written. Emptying the output afterwards keeps samples from being written twice.
        auto writeOutput = [&] {
            if (output.empty() || output[0].empty()) return;
            const float* channel = output[0].data();
            writer.write(&channel, static_cast<int64_t>(output[0].size()));
            output[0].clear();
        };
        while (true) {
            for (auto& channel : input) channel.clear();
            const int64_t frames = reader.read(input, chunkFrames);
            if (frames == 0) break;
            // The pointers are collected anew for each chunk, since a channel's buffer can move
            // when it grows.
            std::vector<const uint8_t*> planes;
            for (const auto& channel : input) planes.push_back(reinterpret_cast<const uint8_t*>(channel.data()));
            ffmpeg::runResampler(resampler.get(), planes.data(), static_cast<int>(frames), output);
            writeOutput();
        }
        // Brings out the samples still inside the resampler; without it the end of the recording
        // would be missing.
        ffmpeg::flushResampler(resampler.get(), output);
        writeOutput();
        // Comes after the last samples, and the writer is gone at the end of this block, before
        // the file is read back.
        writer.finish();
    }
    return readWholeFile(target);
}

// Returns the path of the finished page; errors come out as exceptions. The audio is optional, and
// a recording without it gets a page without a player. What the page needs is gathered before the
// share folder is created, so a failure up to there leaves no folder behind.
fs::path makeWebPageFile(const fs::path& transcriptFile, bool compact, const DownloadStatusProvider& provider) {
    // The page carries the transcript's text as well: a link in its place could bring another's.
    openOwnFile(transcriptFile);
    const Transcript transcript = readTranscript(transcriptFile).withMarkers(transcriptFile);
    const fs::path folder = transcriptFile.parent_path();
    const std::optional<fs::path> audioPath = recordingAudio(transcript, folder);

    // The writers below refer to compactBytes and audioFd and run later, inside writeAudioPage, so
    // these have to live as long as the function. The lock is declared before the descriptor and
    // is therefore released after the descriptor is closed.
    std::optional<WebExport::Audio> audio;
    std::string compactBytes;
    std::unique_ptr<PathLock> audioLock;
    std::unique_ptr<Descriptor> audioFd;
    if (audioPath) {
        ensureDownloaded(*audioPath, 5.0, false, 300.0, {}, provider);
        if (compact) {
            compactBytes = compactAudio(*audioPath);
            audio = WebExport::Audio{"audio/mp4", [&](const WebExport::Sink& sink) {
                                         sink(QByteArray::fromRawData(compactBytes.data(),
                                                                      static_cast<qsizetype>(compactBytes.size()))
                                                  .toBase64()
                                                  .toStdString());
                                     }};
        } else {
            // The full audio goes into the page as it is read, under the file's lock, so that a
            // long recording is never held whole in memory.
            audioLock = std::make_unique<PathLock>(*audioPath);
            // release passes ownership on, so the descriptor has one owner and stays open until
            // the page is written.
            audioFd = std::make_unique<Descriptor>(openHandedOnFile(*audioPath).release());
            std::string extension = audioPath->extension().string();
            if (!extension.empty()) extension.erase(0, 1);
            audio = WebExport::Audio{audioMIMEType(extension), [&](const WebExport::Sink& sink) {
                                         // A full buffer of 786432 bytes becomes 1048576
                                         // characters without padding. Reading moves the
                                         // descriptor forward, so this writer can be used for one
                                         // page only.
                                         std::string buffer(base64Chunk, '\0');
                                         while (size_t got = readFully(audioFd->get(), buffer.data(), buffer.size(),
                                                                       *audioPath)) {
                                             sink(QByteArray::fromRawData(buffer.data(), static_cast<qsizetype>(got))
                                                      .toBase64()
                                                      .toStdString());
                                         }
                                     }};
        }
    }

    std::optional<std::string> logo;
    if (auto logoPath = logoImageURL()) {
        try {
            const std::string bytes = readWholeFile(*logoPath);
            logo = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
        } catch (const std::exception&) {
            // A logo that cannot be read only leaves the page without one.
        }
    }
    const auto summaries = summariesOfRecording(transcriptFile);
    const std::string locale = preferredLocale();

    const fs::path temp = privateTemporaryDirectory();
    removeStaleTemporaryFiles({}, temp, std::chrono::system_clock::now(), 86400);

    // The unique folder lets the page carry the plain name of its recording without meeting a page
    // shared earlier.
    const fs::path shareFolder = temp / ("Tovik-share-" + makeUUID());
    fs::create_directories(shareFolder);
    // From here on an exception removes the folder together with the partial file in it.
    RemovedUnlessKept removedFolder(shareFolder);
    const fs::path page = shareFolder / (sanitizedFolderName(transcriptFile.stem().string()) + ".html");
    const fs::path partial = shareFolder / ("." + page.filename().string() + ".tovik-" + makeUUID());
    {
        // O_EXCL refuses a path that already exists, and mode 0600 lets just the owner read the
        // page.
        Descriptor out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() < 0) throwErrno("Cannot create", partial);
        // Pieces are gathered up to a few megabytes, so that the file gets few large writes.
        std::string pending;
        auto sink = [&](std::string_view piece) {
            pending += piece;
            // The threshold is 3145728 bytes and is tested after adding, so pending can pass it by
            // the size of one piece.
            if (pending.size() >= 4 * base64Chunk) {
                writeFully(out.get(), pending, partial);
                pending.clear();
            }
        };
        WebExport::writeAudioPage(sink, transcript, summaries, audio, logo, locale);
        // Writes what stayed below the threshold; the end of the page is usually in it.
        writeFully(out.get(), pending, partial);
        // Syncing before the rename keeps the final name from pointing at contents that have not
        // reached the disk.
        if (::fsync(out.get()) != 0) throwErrno("Cannot write", partial);
        // Closed by hand because an error can still be reported here, which the destructor would
        // ignore; release prevents a second close.
        if (::close(out.release()) != 0) throwErrno("Cannot write", partial);
    }
    // Both names are in one folder, so the rename is a single step and the page appears under its
    // name complete.
    fs::rename(partial, page);
    // Has to follow the rename; from now on the folder is left for the caller.
    removedFolder.keep();
    return page;
}

}  // namespace tovik
