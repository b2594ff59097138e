/*
 * Arithmetic on sample and frame counts, with no state kept between calls. Two functions work on
 * frame indices alone, two give a rough loudness from a sixteenth of the samples, and the last
 * scans a stretch of audio in full to choose where to cut it.
 */
#include "speech/recognition/WindowArithmetic.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace tovik {

// With 16000 samples and a hop of 160 there are 101 mel frames, and (101 + 7) / 8 rounds up to 13
// encoder frames. No samples still count as one mel frame, unless `encFrames` is smaller.
int64_t encoderFrameCount(int64_t samples, int64_t hopLength, int64_t validFrames, int64_t encFrames) {
    const int64_t mel = std::min(samples / hopLength + 1, validFrames);
    return std::min((std::max<int64_t>(mel, 1) + 7) / 8, encFrames);
}

std::pair<int64_t, int64_t> largestGap(std::span<const int64_t> frames, int64_t total) {
    int64_t previous = 0;
    std::pair<int64_t, int64_t> best{0, 0};
    for (int64_t frame : frames) {
        if (frame - previous > best.second - best.first) best = {previous, frame};
        // The maximum keeps a frame index that steps backwards from reopening a stretch already
        // measured.
        previous = std::max(previous, frame);
    }
    if (best.second - best.first < total - previous) return {previous, total};
    return best;
}

float strideEnergy(std::span<const float> samples) {
    float sum = 0;
    size_t taken = 0;
    for (size_t i = 0; i < samples.size(); i += 16) {
        sum += samples[i] * samples[i];
        ++taken;
    }
    return taken == 0 ? 0.0f : sum / static_cast<float>(taken);
}

bool hasStrideEnergy(std::span<const float> samples) {
    return !samples.empty() && strideEnergy(samples) > 1e-5f;
}

int64_t findQuietCut(std::span<const float> buffer, int64_t bufferStart, int64_t end, int64_t searchSpan,
                     int64_t frameLength) {
    const int64_t searchStart = end - searchSpan;
    // With a positive span this returns `end` when the span is shorter than one frame.
    if (searchSpan <= 0 || end < searchStart + frameLength) return end;

    struct Frame {
        int64_t position;
        float energy;
    };
    std::vector<Frame> frames;
    for (int64_t first = searchStart; first + frameLength <= end; first += frameLength) {
        float sum = 0;
        const float* samples = buffer.data() + (first - bufferStart);
        for (int64_t i = 0; i < frameLength; ++i) sum += samples[i] * samples[i];
        frames.push_back({first + frameLength / 2, sum / static_cast<float>(frameLength)});
    }
    float smallest = std::numeric_limits<float>::infinity();
    for (const Frame& frame : frames) smallest = std::min(smallest, frame.energy);
    // Frames up to twice the smallest energy qualify; the fixed value keeps the limit above zero
    // in near silence.
    const float threshold = smallest <= 1e-9f ? 2e-9f : 2 * smallest;
    const bool anyBelow = std::any_of(frames.begin(), frames.end(),
                                      [&](const Frame& frame) { return frame.energy <= threshold; });

    int64_t cut = end;
    float bestCost = std::numeric_limits<float>::infinity();
    const float span = static_cast<float>(searchSpan);
    for (const Frame& frame : frames) {
        if (anyBelow && !(frame.energy <= threshold)) continue;
        // A frame half a span before `end` costs 1.5 times its energy.
        const float cost = frame.energy * (1.0f + static_cast<float>(end - frame.position) / span);
        // Equal costs go to the later frame, so pure silence is cut at its last whole frame.
        if (cost <= bestCost) {
            bestCost = cost;
            cut = frame.position;
        }
    }
    return cut;
}

}  // namespace tovik
