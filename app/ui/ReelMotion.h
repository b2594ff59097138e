// The moving parts of one cassette between frames: hub angles, eased tape speed and the falling
// meter. Each drawn frame steps it once with the frame's time; it lives beside the view's state,
// so that stepping it never asks for another update.
#pragma once

#include "app/drawing/CassetteDrawing.h"
#include "app/files/RecordingDates.h"

#include <optional>

namespace tovik {

struct CassetteState;

class ReelMotion {
public:
    double leftAngle = 0;   // radians
    double rightAngle = 0;  // radians
    double speed = 0;       // 1: play or record speed; ±10: a fast wind after a seek
    double meter = 0;       // 0…1 as shown
    std::optional<Date> last;

    static constexpr double seekSpin = 0.45;      // seconds of fast wind after a seek
    static constexpr double speedEasing = 0.14;   // time constant, seconds
    static constexpr double meterFall = 0.2;      // time constant, seconds
    static constexpr double longestStep = 0.1;    // seconds; a paused timeline resumes without a jump

    void step(Date now, const CassetteState& state, bool reduceMotion);
};

// Steps the motion and builds the frame to draw at `now`.
CassetteDrawing::Frame makeCassetteFrame(ReelMotion& motion, Date now, const CassetteState& state, bool reduceMotion);

// Seconds since the platform's reference date, 1 January 2001 UTC: the paused lamp's clock.
double secondsSinceReferenceDate(Date date);

}  // namespace tovik
