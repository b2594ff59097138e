#include "app/recording/RecordingImport.h"

#include "app/capture/M4AConversion.h"
#include "app/files/RecordingDates.h"
#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/RecordingDurations.h"
#include "app/recording/RecordingController.h"
#include "app/recording/RecordingControllerInternal.h"
#include "app/strings/StringTable.h"
#include "app/threads/HandOff.h"
#include "app/transcripts/TranscriberError.h"
#include "speech/runtime/audio/AudioFileReader.h"
#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <regex>

extern "C" {
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;

namespace tovik {
namespace {

// "2024-05-01T10:20:30.000000Z": fractions of a second are dropped; anything else must be a
// date the sidecar accepts.
std::optional<std::chrono::sys_seconds> parseCreationTime(const std::string& text) {
    static const std::regex fraction(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.\d+(Z|[+-]\d\d:\d\d)$)");
    std::smatch match;
    if (std::regex_match(text, match, fraction)) return parseSidecarDate(match[1].str() + match[2].str());
    return parseSidecarDate(text);
}

std::string fileName(const fs::path& file) {
    return file.filename().string();
}

std::string importName(const fs::path& file) {
    std::string base = file.stem().string();
    if (!file.has_extension() && !file.filename().empty()) base = file.filename().string();
    const size_t first = base.find_first_not_of('.');
    base = first == std::string::npos ? std::string() : base.substr(first);
    if (base.empty()) return "Import";
    // Room for the recording's own files beside the folder name.
    base.resize(characterBoundary(base, folderNameByteLimit));
    return base;
}

bool audioReadable(const fs::path& file) {
    try {
        ffmpeg::AudioFileReader reader(file);
        return reader.hasAudio();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

MediaProbe probeMedia(const fs::path& file) {
    MediaProbe probe;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return probe;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVStream* stream = format->streams[i];
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) probe.hasAudio = true;
            // Cover art of a music file is a picture, not a video.
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                probe.hasVideo = true;
            }
        }
        if (const AVDictionaryEntry* tag = av_dict_get(format->metadata, "creation_time", nullptr, 0)) {
            probe.creationTime = parseCreationTime(tag->value);
        }
    }
    avformat_close_input(&format);
    return probe;
}

std::pair<fs::path, fs::path> importTarget(const fs::path& file, const fs::path& root) {
    const fs::path container = standardizedPath(file).parent_path();
    if (container.parent_path() == standardizedPath(root) && container.filename() == file.stem()) {
        return {container, file};
    }
    const std::string name = uniqueFolderName(importName(file), root);
    const fs::path folder = root / name;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const fs::path copy = folder / (file.has_extension() ? name + file.extension().string() : name);
    std::error_code failed;
    fs::copy_file(file, copy, fs::copy_options::none, failed);
    if (failed) return {folder, file};
    return {folder, copy};
}

namespace {

fs::path importCopy(const fs::path& target, const fs::path& folder, const fs::path& chosen) {
    const MediaProbe probe = probeMedia(target);
    if (!probe.hasAudio) {
        throw TranscriberError(localizedText("import.notAudio", "%@ is geen audio- of videobestand dat Tovik kan openen.",
                                             {fileName(chosen)}));
    }
    fs::path result = target;
    if (probe.hasVideo || !audioReadable(target)) {
        const fs::path destination = folder / (folder.filename().string() + ".m4a");
        const fs::path temporary = privateTemporaryDirectory() / ("tovik-import-" + makeUUID() + ".m4a");
        try {
            encodeAudioFileM4A(target, temporary);
            if (!audioReadable(temporary)) throw std::runtime_error("empty export");
        } catch (const std::exception&) {
            removeItemIgnoringError(temporary);
            throw TranscriberError(
                localizedText("import.convertFailed", "Tovik kan de audio in %@ niet omzetten.", {fileName(chosen)}));
        }
        try {
            // Copied beside the destination first when the temporary folder is another file
            // system, then renamed over an older file in one step: the folder never lacks audio.
            moveItem(temporary, destination, MoveMode::replace);
            if (target != destination) fs::remove(target);
        } catch (...) {
            removeItemIgnoringError(temporary);
            throw;
        }
        result = destination;
    }

    try {
        RecordingMeta::read(folder);
        return result;
    } catch (const std::exception&) {
    }
    RecordingMeta meta;
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    meta.created = now;
    if (probe.creationTime) {
        meta.created = *probe.creationTime;
    } else if (auto born = fileCreationDate(chosen)) {
        meta.created = std::chrono::floor<std::chrono::seconds>(*born);
    }
    meta.imported = true;
    if (auto seconds = audioFileDuration(result)) meta.duration = sidecarDuration(*seconds);
    meta.write(folder);
    return result;
}

}  // namespace

fs::path importAudioFile(const fs::path& target, const fs::path& folder, const fs::path& chosen) {
    if (target == chosen) return target;
    if (standardizedPath(target).parent_path() != standardizedPath(folder)) return target;
    try {
        return importCopy(target, folder, chosen);
    } catch (...) {
        // The folder was made for this copy: left behind, the library would list it as a recording.
        removeItemIgnoringError(folder);
        throw;
    }
}

// The controller's side of an import: the file work off the main thread, then the alert or the
// queued transcription.
void RecordingController::importFile(const fs::path& chosen) {
    const auto [folder, target] = importTarget(chosen, libraryRoot());
    auto audio = std::make_shared<fs::path>();
    auto failure = std::make_shared<std::exception_ptr>();
    // The bindings are captured by initialiser: clang before 16 cannot capture a structured binding.
    runInBackground(
        pool_, this,
        [folder = folder, target = target, chosen, audio, failure] {
            try {
                *audio = importAudioFile(target, folder, chosen);
            } catch (...) {
                *failure = std::current_exception();
            }
        },
        [this, folder = folder, audio, failure] {
            if (*failure) {
                prompts_.alert(localizedText("transcribe.failed", "Transcriberen mislukt"), describe(*failure));
                Q_EMIT importFinished({});
                return;
            }
            jobs_.enqueue({*audio, folder, false, false});
            Q_EMIT importFinished(QString::fromStdString(audio->string()));
        });
}

}  // namespace tovik
