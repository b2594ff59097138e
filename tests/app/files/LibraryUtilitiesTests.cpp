/*
 * Pins down small decisions with tables and boundary values: what to do with a recording's cover,
 * how tight disk space is, and which path to use on the web site. They are tested as plain
 * functions of their arguments; only availableBytes asks the file system.
 */
#include "app/files/LibraryUtilities.h"

#include <gtest/gtest.h>

using namespace tovik;

TEST(LibraryUtilities, CoverPlanFollowsTheDecisionTable) {
    using CoverPolicy::Plan;
    struct Row {
        bool sidecar;
        std::optional<std::string> stored;
        bool possible;
        bool refresh;
        Plan plan;
    };
    const std::string current = "k1";
    // Without a sidecar, or with a matching key, nothing happens. A missing key leads to embedding
    // when that is possible, even without refresh. A different key counts only with refresh: "k0"
    // against "k1" gives embed if possible and clearKey if not.
    const Row rows[] = {
        {false, std::nullopt, true, true, Plan::leave},
        {true, "k1", true, true, Plan::leave},
        {true, "k1", false, true, Plan::leave},
        {true, std::nullopt, true, false, Plan::embed},
        {true, "k0", true, true, Plan::embed},
        {true, "k0", true, false, Plan::leave},
        {true, "k0", false, true, Plan::clearKey},
        {true, "k0", false, false, Plan::leave},
        {true, std::nullopt, false, true, Plan::leave},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        // The argument order differs from the column order, and three booleans stand side by side,
        // so a swap would still compile.
        EXPECT_EQ(CoverPolicy::plan(r.stored, current, r.refresh, r.sidecar, r.possible), r.plan) << "row " << i;
    }
}

TEST(LibraryUtilities, DiskSpaceLevelsAtTheirThresholds) {
    using DiskSpace::Level;
    EXPECT_EQ(DiskSpace::level(std::optional<int64_t>(999'999'999)), Level::tooLow);
    EXPECT_EQ(DiskSpace::level(std::optional<int64_t>(1'000'000'000)), Level::low);
    EXPECT_EQ(DiskSpace::level(std::optional<int64_t>(1'999'999'999)), Level::low);
    EXPECT_EQ(DiskSpace::level(std::optional<int64_t>(2'000'000'000)), Level::ok);
    // An unknown amount counts as ok, so a volume that can't be measured, as in the next line,
    // raises no warning.
    EXPECT_EQ(DiskSpace::level(std::optional<int64_t>()), Level::ok);
    EXPECT_EQ(DiskSpace::availableBytes("/nonexistent/tovik"), std::nullopt);
    EXPECT_GT(DiskSpace::availableBytes("/").value_or(0), 0);
}

TEST(LibraryUtilities, SitePathsCarryTheLanguagePrefixAndAnchor) {
    EXPECT_EQ(SitePath::language("nl-NL"), "nl");
    EXPECT_EQ(SitePath::language("PT_br"), "pt");
    // Only the part before the separator counts, in lower case, and a language that isn't
    // supported falls back to English.
    EXPECT_EQ(SitePath::language("zh-Hans"), "en");
    EXPECT_EQ(SitePath::language("Base"), "en");
    EXPECT_EQ(SitePath::language("-_"), "en");
    EXPECT_EQ(SitePath::language(std::nullopt), "en");
    EXPECT_EQ(SitePath::path("/", std::nullopt, "nl"), "/nl/");
    // English gets no prefix, and a missing leading slash is added.
    EXPECT_EQ(SitePath::path("a/b", "c", "en"), "/a/b#c");
    EXPECT_EQ(SitePath::path("", "", std::nullopt), "/");
}
