#include "app/shell/LaunchTask.h"

#include "app/files/RecordingDates.h"
#include "app/files/RecordingNames.h"
#include "app/files/RecordingsFolder.h"
#include "app/files/TemporaryFiles.h"
#include "app/library/Recording.h"
#include "app/library/RecordingRename.h"
#include "speech/runtime/platform/PlatformSupport.h"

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
        } catch (const RecordingFilesNotRenamed& error) {
            ++count;  // the folder has its new name all the same
            std::fprintf(stderr, "Tovik: %s\n", error.what());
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

}  // namespace tovik
