// The names of a recording's summary files, "<base> <file word> <template>.md" beside its
// transcript: made here for the summary runs and read back here for the exports.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovik {

// The summary file beside the transcript JSON file: its base name, the language's file word and
// the template's name ("/" and ":" become "-"), shortened as recordingFileName shortens.
std::filesystem::path summaryFile(const std::filesystem::path& transcriptJSON, const std::string& templateName,
                                  const std::string& fileWord);

// The template's name in a summary file of the recording whose files are named `base` (the text
// after the file word); absent for a file that is no Markdown file of that recording's.
std::optional<std::string> summaryNameOf(const std::filesystem::path& file, const std::string& base);

}  // namespace tovik
