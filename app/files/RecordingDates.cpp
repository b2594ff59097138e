/*
 * Formats dates through ICU, works out when a recording was made, and picks the newest transcripts
 * and audio file below a folder. Formatting goes from skeleton to pattern to formatter, and a
 * failure in making the pattern or formatter ends as empty text, not as an exception. Dating falls
 * from one source to the next and ends at distantPast, so recentTranscripts has a date to sort by
 * for whatever it lists. newestAudioFile goes by modification time instead.
 */
#include "app/files/RecordingDates.h"

#include "app/files/JsonFiles.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/threads/ParallelFor.h"

#include <nlohmann/json.hpp>
#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace tovik {

namespace {

// ICU counts milliseconds since 1970 as a double. The cast drops the rest: 1,999,999 microseconds
// become 1999 milliseconds.
UDate icuDate(Date date) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// The caller owns the zone. For a name it doesn't know, ICU returns a zone that behaves as GMT, so
// a misspelt name shifts the text without an error.
std::unique_ptr<icu::TimeZone> icuTimeZone(const std::string& timeZone) {
    if (timeZone.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
}

std::unique_ptr<icu::SimpleDateFormat> makeFormatter(const icu::UnicodeString& pattern, const icu::Locale& locale,
                                                     const std::string& timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    // The formatter takes ownership of the zone, hence the release().
    formatter->adoptTimeZone(icuTimeZone(timeZone).release());
    return formatter;
}

// A null formatter stands for a pattern that could not be made and gives empty text.
std::string format(Date date, const icu::SimpleDateFormat* formatter) {
    if (!formatter) return {};
    icu::UnicodeString text;
    formatter->format(icuDate(date), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string format(Date date, const icu::UnicodeString& pattern, const icu::Locale& locale,
                   const std::string& timeZone) {
    return format(date, makeFormatter(pattern, locale, timeZone).get());
}

// A skeleton only names the wanted fields; the generator puts them in the locale's order. "dMMM"
// becomes "d MMM" in Dutch but "MMM d" in American English.
std::optional<icu::UnicodeString> bestPattern(const std::string& skeleton, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    if (U_FAILURE(status)) return std::nullopt;
    return pattern;
}

// The caller must know that from + count lies within the text; nameDate checks the length of 16
// first.
bool isDigits(const std::string& text, size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

std::string formatDateSkeleton(Date date, const std::string& skeleton, const std::string& locale,
                               const std::string& timeZone) {
    const icu::Locale icuLocale(locale.c_str());
    const std::optional<icu::UnicodeString> pattern = bestPattern(skeleton, icuLocale);
    return pattern ? format(date, *pattern, icuLocale, timeZone) : std::string();
}

// The pointer stays null when no pattern or formatter could be made; calls then return empty text.
struct DateSkeletonFormat::Formatter {
    std::unique_ptr<icu::SimpleDateFormat> format;
};

DateSkeletonFormat::DateSkeletonFormat(const std::string& skeleton, const std::string& locale,
                                       const std::string& timeZone)
    : formatter_(std::make_unique<Formatter>()) {
    const icu::Locale icuLocale(locale.c_str());
    if (const std::optional<icu::UnicodeString> pattern = bestPattern(skeleton, icuLocale))
        formatter_->format = makeFormatter(*pattern, icuLocale, timeZone);
}

DateSkeletonFormat::~DateSkeletonFormat() = default;

std::string DateSkeletonFormat::operator()(Date date) const { return format(date, formatter_->format.get()); }

std::string formatDatePattern(Date date, const std::string& pattern, const std::string& locale,
                              const std::string& timeZone) {
    return format(date, icu::UnicodeString::fromUTF8(pattern), icu::Locale(locale.c_str()), timeZone);
}

std::optional<Date> fileCreationDate(const fs::path& path) {
    struct statx info{};
    // A symbolic link is not followed: its own birth time is asked for, not its target's.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0) return std::nullopt;
    // The call can succeed on a file system that keeps no birth time; only the returned mask
    // tells.
    if (!(info.stx_mask & STATX_BTIME)) return std::nullopt;
    return Date(std::chrono::seconds(info.stx_btime.tv_sec)) +
           std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(info.stx_btime.tv_nsec));
}

// "2024-03-05_09-07_2" gives 5 March 2024, 09:07 in the zone: only the first 16 characters are
// looked at, so a suffix does no harm.
std::optional<Date> nameDate(const std::string& name, const std::string& timeZone) {
    const std::string text = name.substr(0, std::min<size_t>(16, name.size()));
    // Exactly the fixed pattern, with a real calendar date and clock time.
    if (text.size() != 16 || !isDigits(text, 0, 4) || text[4] != '-' || !isDigits(text, 5, 2) || text[7] != '-' ||
        !isDigits(text, 8, 2) || text[10] != '_' || !isDigits(text, 11, 2) || text[13] != '-' ||
        !isDigits(text, 14, 2))
        return std::nullopt;
    // The digit checks above keep std::stoi from throwing here and in the lines below.
    const int year = std::stoi(text.substr(0, 4));
    const unsigned month = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
    const unsigned day = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
    const int hour = std::stoi(text.substr(11, 2));
    const int minute = std::stoi(text.substr(14, 2));
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // The calendar below is lenient and would roll 2023-02-29 over to 1 March, so such dates must
    // be refused here.
    if (!ymd.ok() || hour > 23 || minute > 59) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes over the zone. The root locale makes it Gregorian; a user's locale could
    // bring another calendar, with other year numbers.
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icuTimeZone(timeZone).release(), icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return std::nullopt;
    // A new calendar holds the current time. Without clearing it, the milliseconds, which set()
    // doesn't touch, would leak into the result.
    calendar->clear();
    // ICU counts months from 0, so "03" is passed as 2.
    calendar->set(year, static_cast<int32_t>(month) - 1, static_cast<int32_t>(day), hour, minute, 0);
    const UDate millis = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date(std::chrono::milliseconds(static_cast<int64_t>(millis)));
}

Date recordingDate(const fs::path& transcript) {
    const fs::path folder = transcript.parent_path();
    // A sidecar that fails to read is no error here; the next source is tried.
    try {
        return RecordingMeta::read(folder).created;
    } catch (const std::exception&) {
    }
    try {
        // With exceptions switched off, malformed JSON gives a discarded value that fails
        // is_object(). The try block is still needed for the file read.
        const auto parsed = nlohmann::json::parse(readSmallFile(transcript), nullptr, false);
        if (parsed.is_object()) {
            auto recorded = parsed.find("recorded");
            if (recorded != parsed.end() && recorded->is_string())
                if (auto date = parseSidecarDate(recorded->get<std::string>())) return *date;
        }
    } catch (const std::exception&) {
    }
    const std::string base = transcript.stem().string();
    if (auto date = nameDate(base)) return *date;
    // The first item with a birth time wins, even when a later one is older.
    for (const fs::path& candidate : {folder / (base + ".m4a"), folder / (base + ".caf"), folder, transcript})
        if (auto date = fileCreationDate(candidate)) return *date;
    return distantPast;
}

std::vector<std::pair<fs::path, Date>> recentTranscripts(const fs::path& root, size_t limit) {
    const fs::path skipped[] = {(root / "selftest").lexically_normal(), (root / "Templates").lexically_normal()};
    std::vector<std::pair<fs::path, Date>> out;
    for (const fs::path& item : folderItemsOneLevelDeep(root)) {
        if (item.extension() != ".json") continue;
        const fs::path parent = item.parent_path().lexically_normal();
        if (std::find(std::begin(skipped), std::end(skipped), parent) != std::end(skipped)) continue;
        fs::path twin = item;
        twin.replace_extension(".md");
        std::error_code error;
        // An error while looking for the twin counts as no twin, so the transcript is left out.
        if (!fs::exists(twin, error)) continue;
        out.emplace_back(item, recordingDate(item));
    }
    // Newest first; undated transcripts come last and equal dates keep the listing order. All must
    // be dated before the cut to `limit`, since the listing isn't in date order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::optional<fs::path> newestAudioFile(const fs::path& folder) {
    std::vector<fs::path> candidates;
    for (fs::path& item : folderItemsOneLevelDeep(folder)) {
        const std::string extension = item.extension().string();
        if (extension != ".m4a" && extension != ".caf") continue;
        // A file such as "Talk.converting.m4a" could otherwise win by its fresh modification time.
        if (item.filename().string().find(".converting.") != std::string::npos) continue;
        candidates.push_back(std::move(item));
    }
    // One date per recording of the library: asked on a few threads, compared in listing order.
    std::vector<Date> dates(candidates.size(), distantPast);
    // An index writes only its own element of the presized vector, so the threads need no lock. A
    // file whose time can't be read keeps distantPast.
    forEachIndex(candidates.size(), [&](size_t i) {
        std::error_code error;
        const auto modified = fs::last_write_time(candidates[i], error);
        if (!error) dates[i] = std::chrono::floor<Date::duration>(std::chrono::file_clock::to_sys(modified));
    });
    // The strict comparison keeps the first of equal dates. A lone file without a readable time is
    // still returned, because nothing has been kept before it.
    std::optional<size_t> kept;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (!kept || dates[*kept] < dates[i]) kept = i;
    if (!kept) return std::nullopt;
    return candidates[*kept];
}

}  // namespace tovik
