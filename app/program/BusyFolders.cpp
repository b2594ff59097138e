#include "app/program/BusyFolders.h"

#include "app/files/RecordingsFolder.h"
#include "app/summaries/SummaryRuns.h"
#include "app/transcription/TranscriptionQueue.h"

namespace tovik {

bool isBusyFolder(const std::filesystem::path& folder, const TranscriptionQueue& transcription,
                  const SummaryRuns* summaries) {
    const std::filesystem::path wanted = standardizedPath(folder);
    const auto holds = [&](const std::filesystem::path& file) { return standardizedPath(file.parent_path()) == wanted; };
    if (const auto& audio = transcription.transcribing(); audio && holds(*audio)) return true;
    for (const TranscriptionJob& job : transcription.jobs())
        if (holds(job.audio)) return true;
    if (summaries) {
        if (const auto transcript = summaries->summarizingTranscript(); transcript && holds(*transcript)) return true;
    }
    return false;
}

}  // namespace tovik
