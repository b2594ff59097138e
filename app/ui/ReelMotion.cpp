#include "app/ui/ReelMotion.h"

#include "app/drawing/CassetteState.h"

#include <algorithm>
#include <cmath>

namespace tovik {

namespace {

using Mode = CassetteState::Mode;

double clampedProgress(const CassetteState& state) {
    const double p = state.progress();
    return p > 0 ? std::min(p, 1.0) : 0;
}

double inSeconds(Date::duration span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

void ReelMotion::step(Date now, const CassetteState& state, bool reduceMotion) {
    double dt = last ? std::clamp(inSeconds(now - *last), 0.0, longestStep) : 0;
    last = now;

    double target = 0;
    if (reduceMotion) {
        speed = 0;
    } else {
        const double sinceSeek = inSeconds(now - state.lastSeek);
        if (sinceSeek >= 0 && sinceSeek < seekSpin) target = state.seekForward ? 10 : -10;
        else if (state.mode == Mode::recording || state.mode == Mode::playing) target = 1;
        if (dt > 0) speed = target + std::exp(-dt / speedEasing) * (speed - target);
    }
    if (target == 0 && std::abs(speed) < 0.002) speed = 0;

    const double p = clampedProgress(state);
    const double advance = dt * speed * CassetteDrawing::tapePerSecond;
    using CassetteDrawing::hubRadiusSquared, CassetteDrawing::tapeAreaSquared;
    leftAngle = std::fmod(leftAngle - advance / std::sqrt(hubRadiusSquared + tapeAreaSquared * (1 - p)), 2 * M_PI);
    rightAngle = std::fmod(rightAngle - advance / std::sqrt(hubRadiusSquared + tapeAreaSquared * p), 2 * M_PI);

    const double meterTarget =
        state.mode == Mode::recording && state.level >= 0 ? std::sqrt(std::min(3.0 * state.level, 1.0)) : 0;
    if (meter < meterTarget) meter = meterTarget;
    else if (dt > 0) meter = meterTarget + std::exp(-dt / meterFall) * (meter - meterTarget);
}

double secondsSinceReferenceDate(Date date) {
    using namespace std::chrono;
    constexpr sys_days reference = year(2001) / January / 1;
    return inSeconds(date - Date(reference));
}

CassetteDrawing::Frame makeCassetteFrame(ReelMotion& motion, Date now, const CassetteState& state, bool reduceMotion) {
    motion.step(now, state, reduceMotion);
    CassetteDrawing::Frame frame = CassetteDrawing::packs(clampedProgress(state));
    frame.leftAngle = motion.leftAngle;
    frame.rightAngle = motion.rightAngle;
    if (state.isRecording()) frame.meter = motion.meter;
    if (state.mode == Mode::recording) {
        frame.lamp = 1;
    } else if (state.mode == Mode::recordingPaused) {
        frame.lamp = reduceMotion ? 0.5 : 0.55 + 0.45 * std::cos(2 * M_PI * secondsSinceReferenceDate(now) / 1.4);
    }
    return frame;
}

}  // namespace tovik
