// The words of a transcript that the library lists and searches: the speakers' given names and
// the text of each segment, as the transcript reader reads them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tovik {

struct TranscriptTexts {
    std::vector<std::string> speakerNames;  // the names given to speakers
    std::vector<std::string> segments;      // each segment's words joined with one space
};

// Throws what the transcript reader throws for a file that cannot be read or is no transcript.
TranscriptTexts readTranscriptTexts(const std::filesystem::path& transcript);

}  // namespace tovik
