// The work that brings the library into order after a launch: recording folders that still
// carry a bare date as their name get the default title, leftovers of interrupted work are
// removed. (The recording controller offers the capture files of recordings that ended with the
// process for conversion.) Each step is a plain function so that the application runs it where
// it belongs (off the main thread, or with an alert on the main thread).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

// Renames every recording folder of `root` whose name is an own recording's date name to the
// default title of the recording's date in `locale` and `timeZone` (empty: the system's). A
// folder that cannot be renamed keeps its name. Answers how many folders were renamed.
int renameLegacyFolders(const std::filesystem::path& root, const std::string& locale,
                        const std::string& timeZone = {});

// Removes leftovers older than an hour from the folders and the private temporary folder and
// logs "Tovik: removed N leftover temporary files" when there were any. Answers the count.
int removeLeftoverFiles(const std::vector<std::filesystem::path>& folders,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// An alert as the application asks it: the answer is the index of the chosen button (0 for the
// first), or -1 when it was closed without one.
struct Alert {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    // Shows a box that turns the question off for good; a presenter adds `suppressed` to the
    // chosen button's index when the box was ticked.
    bool offersSuppression = false;
    static constexpr int suppressed = 0x10000;
};

}  // namespace tovik
