/*
 * Finds windows where the first decode probably missed speech, and merges the results of decoding
 * them again. A window without tokens qualifies by its energy; one with tokens qualifies by a
 * long, loud enough gap between them. The caller decodes the candidates' sample ranges between the
 * two main calls and must return the results in candidate order. The failed-redo count links
 * batches: applySecondPass updates it and findSecondPassCandidates stops proposing work once it is
 * too high. Positions are stream indices, turned into buffer offsets when samples are read.
 */
#include "speech/recognition/SecondPass.h"

#include "speech/recognition/WindowArithmetic.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovik {

int64_t SecondPassGeometry::frameLength() const {
    // 20 ms of samples: 320 at 16000 Hz, and 220 at 11025 Hz, where 220.5 is cut down. The minimum
    // of 1 keeps the search loop in quietestStart advancing.
    return std::max<int64_t>(1, static_cast<int64_t>(std::trunc(0.02 * static_cast<double>(sampleRate))));
}

namespace {

// Samples of the stream range [first, last) out of a buffer that starts at `bufferStart`.
std::span<const float> range(std::span<const float> samples, int64_t bufferStart, int64_t first, int64_t last) {
    // Bounds are not checked here: a range that isn't empty must lie inside the buffer.
    if (last <= first) return {};
    return samples.subspan(static_cast<size_t>(first - bufferStart), static_cast<size_t>(last - first));
}

// Looks for a quiet place to start, from one second before the gap to half a second into it, but
// never before the cut. At 16000 Hz with a gap at 48000 and a cut at 0, it scans 32000 to 56000 in
// steps of 320; if the first frame is quietest, the result is its middle, 32160.
int64_t quietestStart(const SecondPassGeometry& geometry, std::span<const float> samples, int64_t bufferStart,
                      int64_t cut, int64_t gapStart) {
    const int64_t rate = geometry.sampleRate;
    const int64_t frameLength = geometry.frameLength();
    const int64_t bufferEnd = bufferStart + static_cast<int64_t>(samples.size());
    const int64_t lo = std::max(cut, gapStart - rate);
    const int64_t hi = std::min(gapStart + rate / 2, bufferEnd - frameLength);
    // With no room to search, the gap's start is used, held between the cut and the last buffered
    // sample.
    if (lo >= hi) return std::max(cut, std::min(bufferEnd - 1, gapStart));
    int64_t best = gapStart;
    float bestSum = std::numeric_limits<float>::infinity();
    for (int64_t first = lo; first + frameLength <= hi; first += frameLength) {
        float sum = 0;
        for (float sample : range(samples, bufferStart, first, first + frameLength)) sum += sample * sample;
        // All frames have the same length, so plain sums compare fairly. The strict comparison
        // lets the earliest of equally quiet frames win.
        if (sum < bestSum) {
            bestSum = sum;
            best = first + frameLength / 2;
        }
    }
    return best;
}

}  // namespace

std::vector<SecondPassCandidate> findSecondPassCandidates(const SecondPassGeometry& geometry,
                                                          std::span<const float> samples, int64_t bufferStart,
                                                          std::span<const int64_t> cuts,
                                                          std::span<const int64_t> frameCounts,
                                                          const WindowTokens& decoded, int64_t failedRedos) {
    std::vector<SecondPassCandidate> candidates;
    if (failedRedos >= kSecondPassGiveUp || cuts.empty()) return candidates;
    const double rate = static_cast<double>(geometry.sampleRate);
    const double secondsPerFrame = geometry.secondsPerFrame();
    const int64_t bufferEnd = bufferStart + static_cast<int64_t>(samples.size());
    // Turns an encoder frame into a stream index. With a hop of 160 at 16000 Hz a frame lasts 0.08
    // s, so frame 10 lies 12800 samples after the cut.
    auto samplesAfter = [&](int64_t cut, double frame) {
        return cut + static_cast<int64_t>(std::trunc(secondsPerFrame * frame * rate));
    };

    for (size_t w = 0; w < cuts.size(); ++w) {
        const int64_t cut = cuts[w];
        const int64_t windowEnd = std::min(bufferEnd, cut + geometry.nSamples);
        const auto window = range(samples, bufferStart, cut, windowEnd);
        SecondPassCandidate candidate;
        candidate.window = w;
        candidate.hadTokens = !decoded.tokens[w].empty();
        if (!candidate.hadTokens) {
            if (!hasStrideEnergy(window)) continue;
            candidate.start = cut;
            const int64_t end = std::min(bufferEnd, cut + geometry.nSamples);
            // The second decode leaves out the last 7% of the window: 240000 samples become
            // 223200.
            candidate.end = cut + static_cast<int64_t>(std::trunc(0.93 * static_cast<double>(end - cut)));
        } else {
            const auto [gapStart, gapEnd] = largestGap(decoded.frames[w], frameCounts[w]);
            // At 0.08 s a frame, a gap of 32 frames (2.56 s) passes and one of 31 (2.48 s) does
            // not.
            if (!(secondsPerFrame * static_cast<double>(gapEnd - gapStart) > 2.5)) continue;
            // Frames can reach past the samples of a short window. Clamping both ends makes a gap
            // that lies wholly beyond them empty, and the next test drops it.
            const int64_t first = std::min(samplesAfter(cut, static_cast<double>(gapStart)), windowEnd);
            const int64_t last = std::min(samplesAfter(cut, static_cast<double>(gapEnd)), windowEnd);
            if (first >= last) continue;
            if (!(strideEnergy(range(samples, bufferStart, first, last)) > 0.25f * strideEnergy(window))) continue;
            candidate.start = quietestStart(geometry, samples, bufferStart, cut,
                                            samplesAfter(cut, static_cast<double>(gapStart)));
            // A full window is taken from the new start, so the range can run past the original
            // window's end into later audio.
            candidate.end = std::min(bufferEnd, candidate.start + geometry.nSamples);
        }
        candidate.frameCount = encoderFrameCount(candidate.end - candidate.start, geometry.hopLength,
                                                 geometry.validFrames, geometry.encFrames);
        candidates.push_back(candidate);
    }
    return candidates;
}

std::map<size_t, ExtraResult> applySecondPass(const SecondPassGeometry& geometry,
                                              const std::vector<SecondPassCandidate>& candidates,
                                              WindowTokens redecoded, WindowTokens& decoded, int64_t& failedRedos) {
    std::map<size_t, ExtraResult> extras;
    const double secondsPerFrame = geometry.secondsPerFrame();
    for (size_t i = 0; i < candidates.size(); ++i) {
        const SecondPassCandidate& candidate = candidates[i];
        const std::vector<int64_t>& frames = redecoded.frames[i];
        // The redo counts as speech when its last token lies within 2.5 s of its end. With 100
        // frames of 0.08 s, a last token at frame 70 leaves 2.4 s and passes; one at 60 leaves 3.2
        // s and fails. This must be worked out before the lists are moved away below.
        const bool spoke = !redecoded.tokens[i].empty() && !frames.empty() &&
                           secondsPerFrame * static_cast<double>(candidate.frameCount - frames.back()) <= 2.5;
        failedRedos = spoke ? 0 : failedRedos + 1;
        // The result is stored whether or not it counted as speech; that test drives the counter
        // alone.
        if (candidate.hadTokens) {
            extras[candidate.window] = ExtraResult{std::move(redecoded.tokens[i]), std::move(redecoded.frames[i]),
                                                   std::move(redecoded.ends[i]), candidate.start};
        } else {
            decoded.tokens[candidate.window] = std::move(redecoded.tokens[i]);
            decoded.frames[candidate.window] = std::move(redecoded.frames[i]);
            decoded.ends[candidate.window] = std::move(redecoded.ends[i]);
        }
    }
    return extras;
}

}  // namespace tovik
