// The update feed: an appcast, that is an RSS 2.0 document whose items each announce one
// release with the Sparkle namespace's version elements. It is read over HTTP as outside input:
// a bounded body, a deadline for the whole exchange, and nothing from it is trusted to name
// anything but a web page.
//
//   <rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
//     <channel>
//       <item>
//         <title>Tovik 1.3</title>
//         <sparkle:version>1.3.0</sparkle:version>      (or sparkle:shortVersionString, or either
//                                                        as an attribute of <enclosure>)
//         <description>What changed (text or HTML; kept as plain text)</description>
//         <link>https://…/download</link>               (else the enclosure's url)
//       </item>
//     </channel>
//   </rss>
#pragma once

#include "speech/models/RevisionRequirement.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovik {

struct AppcastRelease {
    std::string version;  // as the feed writes it
    SemanticVersion semantic;
    std::string title;
    std::string notes;  // the item's description as plain text (see ReleaseNotes.h)
    // The page to download the release from; none when the feed gives no http(s) address.
    std::optional<std::string> downloadPage;
};

// A feed that cannot be used: not XML, not an RSS document, or no item with a version.
class AppcastError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The newest release the feed announces (the first of equal versions). Items whose version is
// missing or not one to three groups of digits are passed over.
AppcastRelease newestRelease(std::string_view xml);

struct UpdateCheckResult {
    enum class Outcome { newer, upToDate, failed };
    Outcome outcome = Outcome::failed;
    std::optional<AppcastRelease> release;  // the feed's newest, unless the check failed
    std::string failure;                    // why it failed
};

// The feed's address: $TOVIK_UPDATE_FEED when set, else "https://", the product's web site and
// "/appcast.xml".
std::string updateFeedAddress();

// More than this is not a feed.
inline constexpr size_t maxFeedBytes = 1 << 20;
inline constexpr std::chrono::milliseconds feedDeadline = std::chrono::seconds(30);

// Fetches the feed and compares its newest release with `current`. Never throws: a feed that
// cannot be fetched or read is a failed check. `cancelled` (when given) is asked now and then
// while the transfer runs; true ends it.
UpdateCheckResult checkFeed(const std::string& feedURL, const SemanticVersion& current,
                            std::chrono::milliseconds deadline = feedDeadline,
                            std::function<bool()> cancelled = {});

}  // namespace tovik
