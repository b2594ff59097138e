// Which windows of a decoded batch hold speech the decoder missed, where their second decode
// starts and ends, and how its results go back into the batch.
#pragma once

#include "speech/recognition/WindowGate.h"

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace tovik {

// Model geometry the second pass measures with.
struct SecondPassGeometry {
    int64_t sampleRate = 0;
    int64_t hopLength = 0;
    int64_t nSamples = 0;
    int64_t validFrames = 0;
    int64_t encFrames = 0;

    double secondsPerFrame() const { return static_cast<double>(8 * hopLength) / static_cast<double>(sampleRate); }
    int64_t frameLength() const;
};

// A window's own result is replaced when it had no token; otherwise the second result is kept
// beside it, with the stream index at which its samples start.
struct ExtraResult {
    std::vector<int64_t> tokens, frames, ends;
    int64_t start = 0;
};

struct SecondPassCandidate {
    size_t window = 0;  // index within the batch
    bool hadTokens = false;
    int64_t start = 0;  // stream indices of the samples to decode again
    int64_t end = 0;
    int64_t frameCount = 0;
};

// After this many candidates in a row that did not end in speech, a run stops looking.
inline constexpr int64_t kSecondPassGiveUp = 8;

// `samples` holds the stream from `bufferStart` on; `cuts` and `frameCounts` describe the
// batch's windows.
std::vector<SecondPassCandidate> findSecondPassCandidates(const SecondPassGeometry& geometry,
                                                          std::span<const float> samples, int64_t bufferStart,
                                                          std::span<const int64_t> cuts,
                                                          std::span<const int64_t> frameCounts,
                                                          const WindowTokens& decoded, int64_t failedRedos);

// Puts the candidates' decodes into the batch: replaces the lists of windows without tokens,
// returns the extra results of the others by window, and updates the failed-redo counter.
std::map<size_t, ExtraResult> applySecondPass(const SecondPassGeometry& geometry,
                                              const std::vector<SecondPassCandidate>& candidates,
                                              WindowTokens redecoded, WindowTokens& decoded, int64_t& failedRedos);

}  // namespace tovik
