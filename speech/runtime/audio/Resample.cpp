/*
 * Converts rates by walking the output index and interpolating between the two input samples
 * around its source position. mono and perChannel first rearrange interleaved data, then resample
 * each resulting signal. Interleaved data keeps channel k of frame j at k + channels * j, and a
 * channel count below 2 is treated as a single channel.
 */
#include "speech/runtime/audio/Resample.h"

#include <algorithm>
#include <cmath>

namespace tovik::Resample {

std::vector<float> linear(const std::vector<float>& samples, double from, double to) {
    return linear(std::span<const float>(samples), from, to);
}

std::vector<float> linear(std::span<const float> samples, double from, double to) {
    const size_t n = samples.size();
    // The negated comparisons also catch NaN rates, which would pass a plain `<= 0` test.
    if (!(from > 0) || !(to > 0) || from == to || n < 2) return {samples.begin(), samples.end()};

    // 480 samples from 48000 to 16000 Hz give 160.
    const double count = std::round((to / from) * static_cast<double>(n));
    // Rates whose output could never be held in memory give nothing rather than a wrapped count.
    if (!(count < 0x1p62) || count <= 0) return {};
    const auto m = static_cast<size_t>(count);

    // Input samples per output sample. Three samples from 8000 to 16000 Hz give six with a step of
    // 0.5: index 3 lands at 1.5 and blends samples 1 and 2 equally, while index 5 lands at 2.5 and
    // repeats the last sample.
    const double step = from / to;
    std::vector<float> out(m);
    for (size_t i = 0; i < m; ++i) {
        // Each position comes from the index itself so that long signals gather no drift.
        const double p = step * static_cast<double>(i);
        const double whole = std::trunc(p);
        // Interpolation reads samples[k + 1], so it stops before the last sample; positions from
        // there on hold that sample's value.
        if (whole < static_cast<double>(n - 1)) {
            const auto k = static_cast<size_t>(whole);
            const auto f = static_cast<float>(p - whole);
            const float a = (1.0f - f) * samples[k];
            const float b = samples[k + 1] * f;
            out[i] = a + b;
        } else {
            out[i] = samples[n - 1];
        }
    }
    return out;
}

std::vector<float> downmix(const std::vector<float>& interleaved, int64_t channels) {
    if (channels < 2) return interleaved;
    const auto c = static_cast<uint64_t>(channels);
    const size_t n = interleaved.size();
    if (n < c) return {};
    // Five samples in two channels make two frames; the fifth is left out.
    const size_t frames = n / c;
    const float scale = 1.0f / static_cast<float>(channels);
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        const float* frame = interleaved.data() + i * c;
        for (size_t k = 0; k < c; ++k) sum += frame[k];
        out[i] = scale * sum;
    }
    return out;
}

std::vector<std::vector<float>> split(const std::vector<float>& interleaved, int64_t channels) {
    if (channels < 2) return {interleaved};
    const auto c = static_cast<uint64_t>(channels);
    const size_t n = interleaved.size();
    // Too few samples for one frame still give the requested number of channels, each empty, so
    // callers can index them.
    if (n < c) return std::vector<std::vector<float>>(c);
    const size_t frames = n / c;
    std::vector<std::vector<float>> out(c, std::vector<float>(frames));
    for (size_t j = 0; j < frames; ++j) {
        for (size_t k = 0; k < c; ++k) out[k][j] = interleaved[k + c * j];
    }
    return out;
}

std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
    const size_t k = channels.size();
    if (k == 0) return {};
    if (k == 1) return channels[0];
    size_t frames = channels[0].size();
    // The shortest channel bounds the loop, so no channel is read past its end.
    for (const auto& channel : channels) frames = std::min(frames, channel.size());
    std::vector<float> out(k * frames);
    for (size_t j = 0; j < frames; ++j) {
        for (size_t c = 0; c < k; ++c) out[c + k * j] = channels[c][j];
    }
    return out;
}

std::vector<float> mono(const std::vector<float>& interleaved, int64_t channels, double from, double to) {
    // Mixing first means only one signal has to be interpolated, whatever the channel count.
    return linear(downmix(interleaved, channels), from, to);
}

std::vector<std::vector<float>> perChannel(const std::vector<float>& interleaved, int64_t channels,
                                           double from, double to) {
    auto set = split(interleaved, channels);
    // Channels from split have equal lengths and share the rates, so they stay equally long.
    for (auto& channel : set) channel = linear(channel, from, to);
    return set;
}

}  // namespace tovik::Resample
