// Finishing a recording's transcript before it is written beside the audio: its title from the
// file's name, the duration, and what the recording folder's sidecar and markers add.
#include "app/transcription/Transcriber.h"

#include "app/files/Markers.h"
#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"

#include <algorithm>

namespace tovik {

namespace fs = std::filesystem;

void Transcriber::finish(Transcript& transcript, const fs::path& audio, double duration) {
    transcript.title = transcriptTitle(audio);
    transcript.audioFile = audio.filename().string();
    transcript.duration = duration;
    const fs::path folder = audio.parent_path();
    try {
        transcript.applySidecar(RecordingMeta::read(folder));
    } catch (const std::system_error&) {
        return;
    } catch (const SidecarError&) {
        return;
    }
    transcript.setMarkers(Markers::load(folder));
}

std::string transcriptTitle(const fs::path& audio) {
    const std::string name = audio.stem().string();
    if (!isRecordingName(name)) return name;
    const auto cut = name.find('_');
    std::string time = name.substr(cut + 1, 5);
    std::replace(time.begin(), time.end(), '-', ':');
    return name.substr(0, cut) + " " + time;
}

}  // namespace tovik
