// The words of a transcript that the library lists and searches: the speakers' given names and
// the text of each segment. The least reading of the transcript JSON the library needs; it
// refuses what the transcript reader refuses.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tovik {

struct TranscriptTexts {
    std::vector<std::string> speakerNames;  // the names given to speakers
    std::vector<std::string> segments;      // each segment's words joined with one space
};

// Throws std::runtime_error when the file cannot be read or is not a JSON object with a
// "segments" list of objects.
TranscriptTexts readTranscriptTexts(const std::filesystem::path& transcript);

}  // namespace tovik
