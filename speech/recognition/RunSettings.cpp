#include "speech/recognition/RunSettings.h"

#include "speech/runtime/platform/PlatformSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tovik {

RunSettings RunSettings::fromEnvironment() {
    RunSettings settings;
    if (auto text = environmentValue("SAYO_SEARCH")) {
        if (auto value = parseSettingNumber(*text)) settings.searchSeconds = *value;
    }
    if (auto text = environmentValue("SAYO_BATCH_WINDOWS")) {
        if (auto value = parseSettingInteger(*text)) settings.batchWindows = *value;
    }
    if (auto text = environmentValue("SAYO_ENCODE_DEPTH")) {
        if (auto value = parseSettingInteger(*text)) settings.encodeDepth = *value;
    }
    return settings.usable();
}

const RunSettings& RunSettings::process() {
    static const RunSettings settings = fromEnvironment();
    return settings;
}

RunSettings RunSettings::usable() const {
    const RunSettings defaults;
    RunSettings out = *this;
    if (!std::isfinite(out.searchSeconds)) out.searchSeconds = defaults.searchSeconds;
    if (out.batchWindows < 1) out.batchWindows = defaults.batchWindows;
    if (out.encodeDepth < 1) out.encodeDepth = defaults.encodeDepth;
    return out;
}

EncodePlan planEncodes(int64_t chosenDepth, int64_t cores) {
    cores = std::max<int64_t>(1, cores);
    const int64_t encodes = chosenDepth >= 1 ? chosenDepth : std::min(cores, plannedEncodesAtMost);
    // Encodes with teams of threads leave the decode a core of its own.
    return {encodes, cores / encodes > 1 ? (cores - 1) / encodes : 1};
}

LastRound planLastRound(int64_t encodes, int64_t threadsPerEncode, int64_t cores, int64_t windows) {
    if (windows <= 1 || encodes <= 1 || threadsPerEncode != 1 || encodes > cores || cores <= 2) {
        return {0, threadsPerEncode};
    }
    // Where the encodes took the decode's core too, the round's teams leave it one: the decode is
    // at its busiest then, and a team waits whenever one of its cores is taken.
    const int64_t shared = encodes < cores ? encodes : cores - 1;
    const int64_t last = windows % encodes;
    if (last == 0 || shared / last <= 1) return {0, threadsPerEncode};
    return {last, shared / last, encodes - shared};
}

}  // namespace tovik
