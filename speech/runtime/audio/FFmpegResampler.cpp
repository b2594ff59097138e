/*
 * Builds and drives libswresample contexts that produce planar float. makeResampler configures a
 * context, runResampler appends one block's output to the caller's channels, and flushResampler
 * repeats that without input until nothing more comes. The context carries filter history between
 * calls, so the blocks of one stream must go through the same context in order, with the flush
 * last.
 */
#include "speech/runtime/audio/FFmpegResampler.h"

#include "speech/runtime/audio/SampleConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <vector>

namespace tovik::ffmpeg {

namespace {

// The resampler's own limit on channels.
constexpr int maxResamplerChannels = 64;

// With no speaker positions named, channels are plain numbered slots. This order allocates
// nothing, so the layout needs no release.
AVChannelLayout unspecifiedLayout(int channels) {
    AVChannelLayout layout{};
    layout.order = AV_CHANNEL_ORDER_UNSPEC;
    layout.nb_channels = channels;
    return layout;
}

}  // namespace

SwrPointer makeResampler(AVSampleFormat inputFormat, int inputRate, int inputChannels, int outputRate,
                         int outputChannels) {
    if (inputChannels < 1 || outputChannels < 1 || inputChannels > maxResamplerChannels ||
        outputChannels > maxResamplerChannels)
        throw FFmpegError("cannot convert " + std::to_string(inputChannels) + " channels to " +
                          std::to_string(outputChannels));
    AVChannelLayout in = unspecifiedLayout(inputChannels);
    AVChannelLayout out = unspecifiedLayout(outputChannels);
    SwrContext* raw = nullptr;
    check(swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLTP, outputRate, &in, inputFormat, inputRate, 0, nullptr));
    SwrPointer context(raw);
    if (inputChannels != outputChannels) {
        // FFmpeg's own down-mix weighs each channel by 1/sqrt(2), which is not a mean; the
        // engine's mapping is set explicitly for every pair of counts.
        std::vector<double> matrix = channelMatrix(inputChannels, outputChannels);
        // The stride is the length of one output's row of weights. The matrix has to be set before
        // swr_init, which fixes the mixing.
        check(swr_set_matrix(context.get(), matrix.data(), inputChannels));
    }
    check(swr_init(context.get()));
    return context;
}

// `output` must already have one vector per output channel, since its size decides how many plane
// pointers are passed.
void runResampler(SwrContext* context, const uint8_t* const* input, int frames, Channels& output) {
    int capacity = swr_get_out_samples(context, frames);
    check(capacity);
    if (capacity == 0) return;
    size_t channels = output.size();
    std::vector<size_t> start(channels);
    std::vector<uint8_t*> pointers(channels);
    for (size_t c = 0; c < channels; ++c) {
        start[c] = output[c].size();
        // Grows each channel to the upper bound, then trims it to what was produced: 1000 samples
        // with a capacity of 600 become 1600, and 1512 after 512 arrive.
        output[c].resize(start[c] + static_cast<size_t>(capacity));
        pointers[c] = reinterpret_cast<uint8_t*>(output[c].data() + start[c]);
    }
    int produced = swr_convert(context, pointers.data(), capacity, const_cast<const uint8_t**>(input), frames);
    // Trimming comes before the check, so a failed conversion leaves the earlier samples without
    // padding behind them.
    for (size_t c = 0; c < channels; ++c) output[c].resize(start[c] + static_cast<size_t>(std::max(produced, 0)));
    check(produced);
}

void flushResampler(SwrContext* context, Channels& output) {
    // Each call hands out what is left; the bound only guards against a resampler that never empties.
    for (int round = 0; round < 64; ++round) {
        // Channels grow together, so the first one's length tells whether a round produced
        // anything.
        size_t before = output.empty() ? 0 : output[0].size();
        runResampler(context, nullptr, 0, output);
        if (output.empty() || output[0].size() == before) return;
    }
}

}  // namespace tovik::ffmpeg
