#include "app/library/Recording.h"

#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/RecordingDurations.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace fs = std::filesystem;

namespace tovik {

namespace {

constexpr std::array<const char*, 7> colorNames{"red", "orange", "yellow", "green", "blue", "purple", "navy"};

}  // namespace

std::optional<TapeColor> tapeColorNamed(const std::string& name) {
    for (size_t i = 0; i < colorNames.size(); ++i)
        if (name == colorNames[i]) return static_cast<TapeColor>(i);
    return std::nullopt;
}

std::string tapeColorName(TapeColor color) { return colorNames[static_cast<size_t>(color)]; }

std::optional<std::string> tapeColorStoredName(TapeColor color) {
    if (color == TapeColor::red) return std::nullopt;
    return tapeColorName(color);
}

bool isAudioExtension(const std::string& extension) {
    static const std::array<std::string, 11> extensions{"m4a", "mp3", "wav", "aif", "aiff", "aifc",
                                                        "aac", "mp4", "m4b", "mov", "flac"};
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

std::optional<fs::path> audioFile(const fs::path& folder) {
    if (auto name = audioFileName(folder.filename().string(), folderEntryNames(folder))) return folder / *name;
    return std::nullopt;
}

std::optional<std::string> audioFileName(const std::string& title, const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (name.find(".converting.") != std::string::npos) continue;
        std::string extension = fs::path(name).extension().string();
        if (extension.size() < 2) continue;
        extension.erase(0, 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (isAudioExtension(extension)) kept.push_back(name);
    }
    for (const std::string& name : kept)
        if (fs::path(name).stem().string() == title) return name;
    if (!kept.empty()) return kept.front();
    return std::nullopt;
}

fs::path transcriptPath(const fs::path& folder) { return folder / (folder.filename().string() + ".json"); }

std::optional<fs::path> transcriptFile(const fs::path& folder) {
    const fs::path file = transcriptPath(folder);
    std::error_code error;
    if (fs::exists(file, error)) return file;
    return std::nullopt;
}

std::optional<Recording> Recording::load(const fs::path& folder, const DownloadStatusProvider& provider) {
    return load(folder, audioFile(folder), transcriptFile(folder), provider);
}

std::optional<Recording> Recording::load(const fs::path& folder, const std::optional<fs::path>& audio,
                                         const std::optional<fs::path>& transcript,
                                         const DownloadStatusProvider& provider, bool* durationMissing) {
    if (durationMissing) *durationMissing = false;
    if (!audio && !transcript) return std::nullopt;
    std::optional<RecordingMeta> meta;
    try {
        meta = RecordingMeta::read(folder);
    } catch (const std::exception&) {
    }
    return loadRead(folder, audio, transcript, meta, nullptr, provider, durationMissing);
}

std::optional<Recording> Recording::loadRead(const fs::path& folder, const std::optional<fs::path>& audio,
                                             const std::optional<fs::path>& transcript,
                                             const std::optional<RecordingMeta>& meta,
                                             const std::optional<HeaderLength>* audioHeader,
                                             const DownloadStatusProvider& provider, bool* durationMissing) {
    if (durationMissing) *durationMissing = false;
    if (!audio && !transcript) return std::nullopt;
    Recording recording;
    recording.folder = folder;
    recording.audio = audio;
    recording.transcript = transcript;
    // The sidecar's date is the first that recordingDate would take; it is read once here.
    recording.date = meta ? Date(meta->created) : recordingDate(folder / (folder.filename().string() + ".json"));
    recording.duration = recordingDuration(recording.audio, meta, recording.transcript, audioHeader, provider);
    if (meta && meta->color) recording.color = tapeColorNamed(*meta->color).value_or(TapeColor::red);
    if (meta) recording.markers = meta->markers;
    if (durationMissing) *durationMissing = meta && !meta->duration && !meta->recording.value_or(false) && audio;
    return recording;
}

}  // namespace tovik
