#include "app/drawing/CassetteState.h"

#include "app/strings/LocaleFormat.h"
#include "app/transcripts/TranscriptDocuments.h"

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
    // The one rule for a time on screen and in every document made of a transcript: whole seconds
    // by truncation, so that the clock at a word reads what its exported line reads.
    return timeText(std::isfinite(seconds) ? seconds : 0);
}

double lengthSeconds(double seconds) {
    return std::isfinite(seconds) && seconds >= 0 ? std::round(std::fmin(seconds, 1e12)) : 0;
}

std::string formatLengthTime(double seconds) { return formatPlaybackTime(lengthSeconds(seconds)); }

namespace {

bool atTheEnd(double duration, double position) { return duration > 0 && position >= duration; }

}  // namespace

std::string formatElapsedTime(double duration, double position) {
    return atTheEnd(duration, position) ? formatLengthTime(duration) : formatPlaybackTime(position);
}

std::string formatRemainingTime(double duration, double position) {
    if (atTheEnd(duration, position)) return formatPlaybackTime(0);
    const double played = std::isfinite(position) && position > 0 ? std::floor(position) : 0;
    return formatPlaybackTime(std::fmax(lengthSeconds(duration) - played, 0));
}

std::string formatLengthText(double seconds, std::string_view locale) {
    const double whole = lengthSeconds(seconds);
    using namespace LocaleFormat;
    if (whole < 60) return duration(whole, DurationUnits::seconds, UnitStyle::abbreviated, locale);
    // The smallest unit shown rounds half to even (90 s is two minutes, 150 s too); rounding
    // the whole length first carries 59.5 minutes of an hour into the hour.
    const double minutes = std::nearbyint(whole / 60);
    const unsigned units = whole < 3600 ? DurationUnits::minutes : DurationUnits::hours | DurationUnits::minutes;
    return duration(minutes * 60, units, UnitStyle::abbreviated, locale);
}

}  // namespace tovik
