// What the speaker labeller hands back: speaker turns with times, and the provisional turns
// every result is made from.
#pragma once

#include <cstdint>
#include <vector>

namespace tovik {

// A turn with a provisional label; turns of one label may still touch or overlap.
struct LabelledTurn {
    double start = 0;
    double end = 0;
    int64_t label = 0;
};

struct Turn {
    double start = 0;
    double end = 0;
    int64_t speaker = 0;
    bool operator==(const Turn&) const = default;
};

struct Diarization {
    std::vector<Turn> turns;
    int64_t speakerCount = 0;
    double duration = 0;

    Diarization() = default;
    // Sorted by start, then speaker; the labels are kept as they are.
    Diarization(std::vector<Turn> turns, double duration);
    // Sorted by start, then label; labels renumbered 0, 1, … by first appearance.
    static Diarization fromLabelled(std::vector<LabelledTurn> labelled, double duration);

    std::vector<Turn> turnsOfSpeaker(int64_t speaker) const;
    // Drops the speakers who talk for less than `minimumShare` of the duration.
    Diarization droppingMinorSpeakers(double minimumShare) const;

    bool operator==(const Diarization&) const = default;
};

}  // namespace tovik
