// The application's busy test: which recording folders its own work is using, so that moves,
// renames and trashing leave them alone until that work has ended.
#pragma once

#include <filesystem>

namespace tovik {

class SummaryRuns;
class TranscriptionQueue;

// True for the folder of the audio being transcribed, of the audio of any queued transcription
// and of the transcript being summarised (`summaries` may be absent). Main thread.
bool isBusyFolder(const std::filesystem::path& folder, const TranscriptionQueue& transcription,
                  const SummaryRuns* summaries);

}  // namespace tovik
