// When a recording was made, told by the best source at hand, and the date texts built from
// it; the newest transcripts of a library and its newest audio file.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovik {

// Microseconds reach back to year 1, which nanoseconds do not.
using Date = std::chrono::sys_time<std::chrono::microseconds>;

// The date of a recording that nothing dates: 1 January of year 1.
inline constexpr Date distantPast =
    Date(std::chrono::sys_days(std::chrono::year(1) / 1 / 1));

// A date formatted with an ICU skeleton ("dMMM", "EEEE") in the order and words of `locale`, or
// with a fixed pattern ("HH.mm"). An empty time zone is the system's current one.
std::string formatDateSkeleton(Date date, const std::string& skeleton, const std::string& locale,
                               const std::string& timeZone);
std::string formatDatePattern(Date date, const std::string& pattern, const std::string& locale,
                              const std::string& timeZone);

// `formatDateSkeleton` for many dates in one locale and zone: the pattern and the formatter are
// made once, which is most of the work of formatting one date.
class DateSkeletonFormat {
public:
    DateSkeletonFormat(const std::string& skeleton, const std::string& locale, const std::string& timeZone);
    ~DateSkeletonFormat();
    DateSkeletonFormat(const DateSkeletonFormat&) = delete;
    DateSkeletonFormat& operator=(const DateSkeletonFormat&) = delete;

    std::string operator()(Date date) const;

private:
    struct Formatter;
    std::unique_ptr<Formatter> formatter_;
};

// The creation (birth) time of a file or folder; absent where the file system keeps none.
std::optional<Date> fileCreationDate(const std::filesystem::path& path);

// "yyyy-MM-dd_HH-mm" from the start of a name (at most 16 characters), in `timeZone`.
std::optional<Date> nameDate(const std::string& name, const std::string& timeZone = {});

// The date of the recording whose transcript is (or would be) `transcript` = <folder>/<base>.json:
// the sidecar's "created", the transcript's "recorded", a date name, then the creation dates of
// <base>.m4a, <base>.caf, the folder and the transcript; the distant past when none tells.
Date recordingDate(const std::filesystem::path& transcript);

// The newest `limit` finished transcripts (a .json with its .md twin) one level deep in `root`,
// with their dates; "selftest" and "Templates" are left out.
std::vector<std::pair<std::filesystem::path, Date>> recentTranscripts(const std::filesystem::path& root,
                                                                      size_t limit);

// The most recently modified .m4a or .caf one level deep in `folder`; the first listed wins a tie.
std::optional<std::filesystem::path> newestAudioFile(const std::filesystem::path& folder);

}  // namespace tovik
