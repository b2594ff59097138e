/*
 * Answers small questions for the library from its arguments and the file system, and keeps no
 * changing state. The cover decision and the language choice are pure functions, while the
 * download and disk checks ask the system. When the system gives no answer, each check falls back
 * to a fixed result instead of throwing.
 */
#include "app/files/LibraryUtilities.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <sys/statvfs.h>

namespace fs = std::filesystem;

namespace tovik {

CoverPolicy::Plan CoverPolicy::plan(const std::optional<std::string>& storedKey, const std::string& currentKey,
                                    bool refresh, bool sidecarAvailable, bool coverPossible) {
    if (!sidecarAvailable) return Plan::leave;
    // A cover that is already current is left alone, even on a refresh.
    if (storedKey && *storedKey == currentKey) return Plan::leave;
    // A missing key is enough to embed; an outdated one is replaced only on a refresh.
    if (coverPossible) return !storedKey || refresh ? Plan::embed : Plan::leave;
    return refresh && storedKey ? Plan::clearKey : Plan::leave;
}

bool isFileDownloaded(const fs::path& file, const DownloadStatusProvider& provider) {
    std::error_code ec;
    if (fs::exists(file, ec)) {
        auto state = provider.state(file);
        // A file that exists but whose state cannot be told counts as not downloaded.
        if (!state) return false;
        if (!state->ubiquitous) return true;
        return state->status == DownloadingStatus::current;
    }
    // For "talk.m4a" this looks for ".talk.m4a.icloud" in the same folder.
    const fs::path placeholder = file.parent_path() / ("." + file.filename().string() + ".icloud");
    // Only a placeholder shows that a download is pending, so a file missing without one returns
    // true.
    return !fs::exists(placeholder, ec);
}

std::optional<int64_t> DiskSpace::availableBytes(const fs::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    unsigned long long bytes = 0;
    // A product too large for 64 bits is reported as the largest int64_t instead of wrapping to a
    // small number.
    if (__builtin_mul_overflow(static_cast<unsigned long long>(info.f_bavail),
                               static_cast<unsigned long long>(info.f_frsize), &bytes)) {
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(std::min<unsigned long long>(bytes, std::numeric_limits<int64_t>::max()));
}

DiskSpace::Level DiskSpace::level(std::optional<int64_t> availableBytes) {
    // Space that could not be measured raises no warning.
    if (!availableBytes) return Level::ok;
    // Both limits are exclusive: exactly 1'000'000'000 bytes is low, and exactly 2'000'000'000 is
    // ok.
    if (*availableBytes < 1'000'000'000) return Level::tooLow;
    if (*availableBytes < 2'000'000'000) return Level::low;
    return Level::ok;
}

DiskSpace::Level DiskSpace::level(const fs::path& path) { return level(availableBytes(path)); }

const std::vector<std::string> SitePath::languages = {"en", "nl", "de", "fr", "es", "it", "pt", "pl", "ru", "uk"};

std::string SitePath::language(const std::optional<std::string>& identifier) {
    if (!identifier) return "en";
    std::string first;
    for (char c : *identifier) {
        if (c == '-' || c == '_') {
            // Separators before the first letters are skipped, and the next one ends the code:
            // "de-AT" and "_de" both give "de".
            if (!first.empty()) break;
            continue;
        }
        first += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return std::find(languages.begin(), languages.end(), first) != languages.end() ? first : "en";
}

// English pages have no language prefix: "help" with anchor "top" gives "/help#top" for "en" and
// "/de/help#top" for "de-AT".
std::string SitePath::path(std::string_view path, const std::optional<std::string>& anchor,
                           const std::optional<std::string>& languageIdentifier) {
    std::string result = !path.empty() && path.front() == '/' ? std::string(path) : "/" + std::string(path);
    const std::string code = language(languageIdentifier);
    if (code != "en") result = "/" + code + result;
    if (anchor && !anchor->empty()) result += "#" + *anchor;
    return result;
}

}  // namespace tovik
