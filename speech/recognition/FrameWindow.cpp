/*
 * Lays a window's samples out as a half-float block for the encoder, and works out how many mel
 * and encoder frames a sample count covers.
 */
#include "speech/recognition/FrameWindow.h"

#include "speech/runtime/inference/HalfFloat.h"

#include <algorithm>
#include <cmath>

namespace tovik {

void frameWindow(std::span<const float> window, const Configuration& c, std::span<uint16_t> block) {
    std::fill(block.begin(), block.end(), uint16_t(0));
    const int64_t limit = std::min({c.hopLength * c.nRows, c.nPaddedSamples, static_cast<int64_t>(block.size())});
    const int64_t offset = c.nFFT / 2;
    const int64_t count = static_cast<int64_t>(window.size());
    const bool full = count == c.nSamples;
    for (int64_t p = offset; p < limit; ++p) {
        const int64_t k = p - offset;
        float value = 0;
        if (k < c.nSamples) {
            if (k >= count) break;  // the rest of a short window stays zero
            value = window[static_cast<size_t>(k)];
        } else {
            if (!full) break;
            // Each value is preemph times the one before, so subtracting that product gives zero
            // past the window's end. A last sample of 0.5 with preemph 0.97 continues as 0.485,
            // then 0.47045.
            value = window.back() * powf(c.preemph, static_cast<float>(k - c.nSamples + 1));
        }
        if (value == 0) continue;
        // The row is the place within a hop, the column the hop. With nFFT 512 and hopLength 160,
        // sample 0 sits at p = 256: row 96, column 1.
        block[static_cast<size_t>((p % c.hopLength) * c.nRows + p / c.hopLength)] = floatToHalf(value);
    }
}

int64_t maskedMelFrames(int64_t samples, const Configuration& c) {
    return std::max<int64_t>(1, std::min(samples / c.hopLength + 1, c.validFrames));
}

int64_t keyBiasFrames(int64_t samples, const Configuration& c) {
    const int64_t frameSamples = 8 * c.hopLength;
    // Rounds up: with a hop of 160 a frame spans 1280 samples, so 1281 samples take 2 frames; no
    // samples still give 1.
    const int64_t frames = samples / frameSamples + (samples % frameSamples != 0 ? 1 : 0);
    return std::max<int64_t>(1, std::min(frames, c.encFrames));
}

}  // namespace tovik
