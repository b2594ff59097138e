// How one window of samples enters the mel graph: laid out as hop-length rows of the audio-rows
// input, and how many of its mel and encoder frames the graphs treat as valid.
#pragma once

#include "speech/recognition/RecogniserAssets.h"

#include <cstdint>
#include <span>

namespace tovik {

// Writes the window into one block of hop_length x n_rows half floats of an audio-rows buffer:
// the block is zeroed, then framed position p = n_fft / 2 + k goes to (p mod hop) x n_rows +
// p div hop for every p below min(hop x n_rows, n_padded_samples). Position k holds sample k
// (zero past the window's end); past n_samples a full-length window continues with its last
// sample decaying by the factor preemph per position. Zero values are not written.
void frameWindow(std::span<const float> window, const Configuration& configuration, std::span<uint16_t> block);

// Mel frames marked valid for a window of n samples: min(n div hop + 1, valid_frames), at least 1.
int64_t maskedMelFrames(int64_t samples, const Configuration& configuration);
// Encoder frames marked valid in the key bias: the ceiling of n / (8 x hop), at most enc_frames, at least 1.
int64_t keyBiasFrames(int64_t samples, const Configuration& configuration);

}  // namespace tovik
