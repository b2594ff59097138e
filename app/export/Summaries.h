// The summaries of a recording: the Markdown files the summary runner wrote beside its audio,
// found again by name and read as {name, markdown}, newest first.
#pragma once

#include "app/export/WebExport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tovik {

// `recordingFile` is a file of the recording whose name without extension is its base (the
// transcript file). Never fails: what cannot be listed or read gives fewer summaries.
std::vector<WebExport::Summary> summariesOfRecording(const std::filesystem::path& recordingFile);

// "Samenvatting", followed by " · " and the name when the recording has two or more summaries.
std::string summaryTabTitle(const std::string& name, int count);

}  // namespace tovik
