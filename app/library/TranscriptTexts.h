// The words of a transcript that the library lists and searches: the speakers' given names and
// the text of each segment, as the transcript reader reads them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

struct TranscriptTexts {
    std::vector<std::string> speakerNames;  // the names given to speakers
    std::vector<std::string> segments;      // each segment's words joined with one space
};

// Throws for a file that cannot be read, or that the transcript reader would refuse.
TranscriptTexts readTranscriptTexts(const std::filesystem::path& transcript);
// The same from the file's bytes; throws std::invalid_argument where the reader would refuse them.
TranscriptTexts transcriptTextsFromJSONText(std::string_view text);

}  // namespace tovik
