// The software updater from the shell: what a check of an update feed concludes.
#include "tools/devtool/Command.h"

#include "app/updates/AppcastFeed.h"
#include "app/updates/BuildInfo.h"

namespace tovik::devtool {
namespace {

nlohmann::ordered_json checkUpdates(const Arguments& given) {
    Arguments args = given;
    const std::string currentText = takeOption(args, "--current").value_or(applicationVersion().value_or("0"));
    const auto current = SemanticVersion::fromTag(currentText);
    if (!current) throw UsageError("--current: not a version: " + currentText);
    const std::string feed = positional(args, 0, "FEED_URL");
    const UpdateCheckResult result = checkFeed(feed, *current);
    if (result.outcome == UpdateCheckResult::Outcome::failed) throw std::runtime_error(result.failure);
    const AppcastRelease& release = *result.release;
    nlohmann::ordered_json out;
    out["current"] = currentText;
    out["outcome"] = result.outcome == UpdateCheckResult::Outcome::newer ? "newer" : "upToDate";
    out["version"] = release.version;
    out["title"] = release.title;
    out["notes"] = release.notes;
    out["downloadPage"] = release.downloadPage ? nlohmann::ordered_json(*release.downloadPage) : nullptr;
    return out;
}

const Registration checkUpdatesCommand("check-updates", "check-updates FEED_URL [--current VERSION]", checkUpdates);

}  // namespace
}  // namespace tovik::devtool
