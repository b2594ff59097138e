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
    int64_t encodeDepth = 0;     // most windows encoded at the same time; 0: chosen for the processor

    // Parses the three variables of the current environment (a missing or unparsable
    // value gives the default), then falls back to the defaults where a value cannot work.
    static RunSettings fromEnvironment();
    // fromEnvironment() of the first call, kept for the life of the process.
    static const RunSettings& process();

    // Values the run cannot make progress with are replaced by the defaults: fewer than one
    // window per batch, an encode depth below 1 (the plan chooses it), or a search span that is
    // not finite.
    RunSettings usable() const;
};

// How many windows are encoded at the same time, and with how many intra-op threads each.
struct EncodePlan {
    int64_t encodes = 1;
    int64_t threadsPerEncode = 1;
    bool operator==(const EncodePlan&) const = default;
};

// Most encodes at once that a plan chooses by itself (each holds its own buffers).
constexpr int64_t plannedEncodesAtMost = 8;

// The plan for `cores` cores. The encoder's products, float (OpenBLAS) and quantised (oneDNN)
// alike, scale poorly over the threads of one encode, whose team runs in lockstep and waits
// whenever anything else takes one of its cores: one-thread encodes, as many as there are cores to
// share, run in parallel instead. Side by side they did a third more windows a second than two- or
// three-thread encodes on the same cores. One-thread encodes take every core, the decode thread's
// too: an encode beside it loses only the time the decode runs (on 8 cores, 8 encodes ran a
// quantised run 9 % faster than 7 beside a core of the decode's own). Encodes with teams of threads
// (more cores than encodes) leave the decode a core of its own.
// A chosen depth (above 0) always holds; its encodes share the cores.
EncodePlan planEncodes(int64_t chosenDepth, int64_t cores);

// A batch's last round of encodes: when fewer windows are left for it than `encodes` at once,
// those windows share the cores of every encode, each on more threads, instead of leaving the
// cores of the missing encodes idle until the batch ends (on 8 cores, the last 3 windows of 17 ran
// on 3 of 7 cores). Where the encodes take every core, the decode's too (more than two), the
// round's teams leave the decode one: the decode is at its busiest then, and a team waits whenever
// one of its cores is taken (on 8 cores, runs with the 17th window on 7 threads beside the decode
// went 3-4 % faster than with it on 8). Its windows (the batch's last), each one's threads and the
// threads of the encodes it leaves to the decode; no windows when every round is whole, when the
// batch is one window (it runs alone, on every core), when the encodes have threads of their own
// or hold more threads than the processor's `cores` (the last round's OpenMP teams beside theirs
// would hold more threads than the cores; see the run), and on two cores or fewer: there the
// round's one window would take both cores as a team of two beside the decode's thread, which
// takes one of them at every step while the team waits; on its own thread it leaves the other
// core to the decode (2 cores, 13 windows of 15 s, int8: 35 s of audio a second against 30).
struct LastRound {
    int64_t windows = 0;
    int64_t threadsPerEncode = 1;
    int64_t reservedThreads = 0;  // of the plan's encodes, that the round leaves to the decode
    bool operator==(const LastRound&) const = default;
};
LastRound planLastRound(int64_t encodes, int64_t threadsPerEncode, int64_t cores, int64_t windows);

}  // namespace tovik
