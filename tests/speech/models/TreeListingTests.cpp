// Reading the hub's tree listing: the files it names, and the listings it refuses whole.
#include "speech/models/TreeListing.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tovik {
namespace {

TEST(TreeListing, KeepsTheFilesAndPassesOverWhatItDoesNotRead) {
    // The arrays nest 100,000 deep under a key that is not read. Skipping them must not use a
    // stack frame per level, which could exhaust the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string listing = R"([
        {"type": "directory", "path": "d", "size": 0, "extra": {"a": [1, {"b": null}], "oid": 5}},
        {"path": "d/x", "type": "file", "size": 3, "lfs": null, "xetHash": "ab"},
        {"type": "file", "path": "y", "size": 4, "lfs": {"size": 4, "more": [[{}]], "oid": "ab", "pointerSize": 130}},
        {"type": "file", "path": "z", "size": 5, "lfs": {"oid": "old"}, "lfs": {"oid": "new"}},
        {"type": "file", "path": "w", "size": 6, "deep": )" + deep + "}]";
    // The directory is dropped and the files keep their listing order. A null or absent lfs gives
    // no object id, and when z repeats its lfs key the later value, "new", wins.
    EXPECT_EQ(parseTreeListing(listing), (std::vector<RemoteEntry>{{"d/x", 3, std::nullopt},
                                                                   {"y", 4, std::string("ab")},
                                                                   {"z", 5, std::string("new")},
                                                                   {"w", 6, std::nullopt}}));
    EXPECT_EQ(parseTreeListing(" [] "), std::vector<RemoteEntry>{});
}

TEST(TreeListing, RefusesTheWholeListingForOneBadItem) {
    // Many of these items are a good one with a single field missing or of the wrong type. The
    // size 9223372036854775808 is one above the signed 64-bit maximum. Where lfs is repeated, the
    // last one lacks an oid, so the valid one before it does not rescue the item. The final
    // listing is good in itself but is followed by a second array.
    const std::vector<std::string> listings = {
        "",
        "{}",
        "[",
        "[1]",
        "[[]]",
        R"([{"type":"file","path":"x"}])",
        R"([{"type":"file","size":1}])",
        R"([{"path":"x","size":1}])",
        R"([{"type":"file","path":"x","size":1.5}])",
        R"([{"type":"file","path":"x","size":"1"}])",
        R"([{"type":"file","path":"x","size":9223372036854775808}])",
        R"([{"type":"file","path":7,"size":1}])",
        R"([{"type":null,"path":"x","size":1}])",
        R"([{"type":"file","path":"x","size":1,"lfs":"ab"}])",
        R"([{"type":"file","path":"x","size":1,"lfs":{}}])",
        R"([{"type":"file","path":"x","size":1,"lfs":{"oid":1}}])",
        R"([{"type":"file","path":"x","size":1,"lfs":{"oid":"ab"},"lfs":{}}])",
        R"([{"type":"file","path":"x","size":1}] [])",
    };
    for (const auto& listing : listings) {
        SCOPED_TRACE(listing);
        // This base class takes in both syntax errors and errors of type or missing key, so either
        // sort of refusal passes.
        EXPECT_THROW(parseTreeListing(listing), nlohmann::json::exception);
    }
}

}  // namespace
}  // namespace tovik
