// What one cassette shows (mode, position, length, level, title, colour, the last seek), how far
// its tape has run, and the two length texts the cassette and the lists around it write.
#pragma once

#include "app/files/RecordingDates.h"
#include "app/library/Recording.h"

#include <string>
#include <string_view>

namespace tovik {

struct CassetteState {
    enum class Mode { stopped, recording, recordingPaused, playing };

    Mode mode = Mode::stopped;
    double position = 0;  // playback position, or the elapsed time of a recording
    double duration = 0;  // 0 or less: unknown
    float level = 0;      // linear input level, read only while recording
    std::string title;
    TapeColor color = TapeColor::red;
    Date lastSeek = distantPast;
    bool seekForward = true;

    bool operator==(const CassetteState&) const = default;

    bool isRecording() const { return mode == Mode::recording || mode == Mode::recordingPaused; }
    // 0…1; a recording fills the right reel quickly at first and never quite reaches the end.
    double progress() const;
};

// A moment in a recording as on a player: 0:05, 12:34, 1:02:03, the whole seconds that have
// passed (truncation), as every document made of a transcript writes its times; nonsense
// (negative, not finite) reads 0:00.
std::string formatPlaybackTime(double seconds);

// The one rule for a recording's length wherever it shows (the list, the cassette's sticker, the
// player's remaining time): whole seconds rounded half away from zero, so that 24.9 s reads 25
// everywhere; nonsense (negative, not finite) is 0.
double lengthSeconds(double seconds);
// The length as on a player: 0:25 for 24.9 s.
std::string formatLengthTime(double seconds);
// The player's two clocks for a position in a recording of `duration`: the time played (the
// whole seconds passed, the length itself once the end is reached) and the time left without its
// minus sign (the length less the whole seconds played, 0:00 at the end), so that the two always
// add up to the length the list and the cassette show.
std::string formatElapsedTime(double duration, double position);
std::string formatRemainingTime(double duration, double position);
// A short, unit-labelled length for lists in the locale's words ("42 sec", "3 min", "1 hr, 2 min").
std::string formatLengthText(double seconds, std::string_view locale);

}  // namespace tovik
