#include "app/library/TranscriptTexts.h"

#include "app/transcripts/Transcript.h"

namespace tovik {

TranscriptTexts readTranscriptTexts(const std::filesystem::path& transcript) {
    const Transcript read = readTranscript(transcript);
    TranscriptTexts texts;
    for (const auto& [label, name] : read.speakerNames) texts.speakerNames.push_back(name);
    for (const auto& segment : read.segments) texts.segments.push_back(segment.text());
    return texts;
}

}  // namespace tovik
