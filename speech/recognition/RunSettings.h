// The tuning of the long-audio run: read once per process from SAYO_SEARCH,
// SAYO_BATCH_WINDOWS and SAYO_ENCODE_DEPTH, or built directly by a caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovik {

struct RunSettings {
    double searchSeconds = 3.0;  // how far before a window's end the next cut may lie
    int64_t batchWindows = 64;   // windows per batch
    int64_t encodeDepth = 4;     // most windows encoded at the same time

    // Parses the three variables of the current environment (a missing or unparsable
    // value gives the default), then falls back to the defaults where a value cannot work.
    static RunSettings fromEnvironment();
    // fromEnvironment() of the first call, kept for the life of the process.
    static const RunSettings& process();

    // Values the run cannot make progress with are replaced by the defaults: fewer than one
    // window per batch or one encode at a time, or a search span that is not finite.
    RunSettings usable() const;
};

}  // namespace tovik
