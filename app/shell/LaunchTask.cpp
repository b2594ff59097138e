#include "app/shell/LaunchTask.h"

#include "app/library/Recording.h"
#include "app/library/RecordingDurations.h"
#include "app/library/RecordingRename.h"
#include "app/recording/M4AConversion.h"
#include "app/recording/RecordingDates.h"
#include "app/recording/RecordingNames.h"
#include "app/recording/RecordingSidecar.h"
#include "app/recording/RecordingsFolder.h"
#include "app/recording/TemporaryFiles.h"
#include "app/strings/StringTable.h"
#include "speech/runtime/PlatformSupport.h"

#include <cstdio>

namespace tovik {

int renameLegacyFolders(const std::filesystem::path& root, const std::string& locale, const std::string& timeZone) {
    int count = 0;
    for (const auto& folder : recordingFolders(root)) {
        const std::string name = folder.filename().string();
        if (!isRecordingName(name)) {
            continue;
        }
        try {
            const auto date = recordingDate(folder / (name + ".json"));
            const auto renamed = renameRecordingFolder(folder, defaultRecordingTitle(date, locale, timeZone));
            if (renamed != folder) {
                ++count;
            }
        } catch (const std::exception&) {
            // The folder keeps its name; the next launch tries again.
        }
    }
    return count;
}

int removeLeftoverFiles(const std::vector<std::filesystem::path>& folders, std::chrono::system_clock::time_point now) {
    const int count = removeStaleTemporaryFiles(folders, privateTemporaryDirectory(), now, 3600);
    if (count > 0) {
        std::fprintf(stderr, "Tovik: removed %d leftover temporary files\n", count);
    }
    return count;
}

std::vector<std::filesystem::path> recoverableCaptureFiles(const std::filesystem::path& root,
                                                           const std::filesystem::path& staging,
                                                           const std::optional<std::filesystem::path>& runningCapture) {
    std::vector<std::filesystem::path> files = unfinishedRecordings(root);
    for (auto& file : unfinishedRecordings(staging)) {
        files.push_back(std::move(file));
    }
    if (runningCapture) {
        const auto running = standardizedPath(*runningCapture);
        std::erase_if(files, [&](const auto& file) { return standardizedPath(file) == running; });
    }
    return files;
}

Alert recoveryAlert(const std::vector<std::filesystem::path>& captureFiles) {
    std::string names;
    for (const auto& file : captureFiles) {
        names += (names.empty() ? "" : "\n") + file.filename().string();
    }
    return {
        captureFiles.size() == 1 ? localizedText("recovery.title.one", "Onafgemaakte opname gevonden")
                                 : localizedText("recovery.title.many", "Onafgemaakte opnames gevonden"),
        names + "\n\n" +
            localizedText("recovery.text",
                          "Tovik is tijdens het opnemen gestopt. Nu omzetten naar .m4a? Bij Later blijft het "
                          ".caf-bestand staan."),
        {localizedText("button.convert", "Zet om"), localizedText("button.later", "Later")},
    };
}

bool completeSidecar(const std::filesystem::path& folder) {
    try {
        auto meta = RecordingMeta::read(folder);
        meta.recording.reset();
        if (const auto audio = audioFile(folder)) {
            if (const auto seconds = audioFileDuration(*audio)) {
                meta.duration = sidecarDuration(*seconds);
            }
        }
        meta.write(folder);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::filesystem::path convertRecoveredRecording(const std::filesystem::path& captureFile) {
    auto audio = convertToM4A(captureFile);
    completeSidecar(captureFile.parent_path());
    return audio;
}

}  // namespace tovik
