// Small measures of the recogniser's windows: encoder frames, token gaps, cheap loudness, and
// the search for a quiet place to cut the audio before a window's end.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace tovik {

// Encoder frames of a window of `samples` samples: every 8 mel frames begun make one.
int64_t encoderFrameCount(int64_t samples, int64_t hopLength, int64_t validFrames, int64_t encFrames);

// The longest stretch without tokens, counting the stretch before the first token and the
// tail up to `total`; the earliest of equal gaps wins, the tail only when strictly longer.
std::pair<int64_t, int64_t> largestGap(std::span<const int64_t> frames, int64_t total);

// Mean square of every 16th sample; 0 for no samples.
float strideEnergy(std::span<const float> samples);
bool hasStrideEnergy(std::span<const float> samples);

// The quietest 20 ms frame in the `searchSpan` samples before `end`, weighted towards `end`.
// `buffer` holds the stream from index `bufferStart`; it must reach `end`, and the span must
// not reach before `bufferStart`. Returns `end` when no frame fits in the span.
int64_t findQuietCut(std::span<const float> buffer, int64_t bufferStart, int64_t end, int64_t searchSpan,
                     int64_t frameLength);

}  // namespace tovik
