// The hub's recursive tree listing, read into the files it names. The listing comes from a
// server, so it is read in one pass that keeps only the entries: its time and memory grow with
// its length and nothing else, however it nests.
#pragma once

#include "speech/models/ModelTransport.h"

#include <string_view>
#include <vector>

namespace tovik {

// A JSON array of items {"type", "path", "size", "lfs": {"oid"} or null}; other keys are
// ignored. Gives the items whose type is "file", in order, with the LFS digest when there is
// one. Every item needs a text type and path and an integer size, and an "lfs" object needs a
// text oid; anything else fails the whole listing with nlohmann::json::exception.
std::vector<RemoteEntry> parseTreeListing(std::string_view json);

}  // namespace tovik
