#include "app/ui/CassetteState.h"

#include "app/strings/LocaleFormat.h"

#include <cmath>
#include <cstdio>

namespace tovik {

double CassetteState::progress() const {
    if (isRecording()) return position > 0 && std::isfinite(position) ? 1 - std::exp(-position / 1800) : 0;
    if (!(duration > 0) || !std::isfinite(duration) || !std::isfinite(position)) return 0;
    const double fraction = position / duration;
    if (!(fraction > 0)) return 0;
    return fraction > 1 ? 1 : fraction;
}

std::string formatPlaybackTime(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // The pattern follows the unrounded value, the seconds round half to even as the platform's
    // formatter does; a length beyond a 64-bit count is no length.
    const bool withHours = seconds >= 3600;
    const long long whole = std::llrint(std::fmin(seconds, 1e15));
    char text[48];
    if (withHours) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

std::string formatLengthText(double seconds, std::string_view locale) {
    const double whole = std::isfinite(seconds) && seconds >= 0 ? std::round(std::fmin(seconds, 1e12)) : 0;
    using namespace LocaleFormat;
    if (whole < 60) return duration(whole, DurationUnits::seconds, UnitStyle::abbreviated, locale);
    // The smallest unit shown rounds half to even (90 s is two minutes, 150 s too); rounding
    // the whole length first carries 59.5 minutes of an hour into the hour.
    const double minutes = std::nearbyint(whole / 60);
    const unsigned units = whole < 3600 ? DurationUnits::minutes : DurationUnits::hours | DurationUnits::minutes;
    return duration(minutes * 60, units, UnitStyle::abbreviated, locale);
}

}  // namespace tovik
