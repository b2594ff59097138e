/*
 * Changes the rate and channel count of planar float blocks, or copies them when neither differs.
 * The constructor decides which by creating a resampler or leaving it absent, and convert and
 * flush follow that choice. Both append, so a stream is a run of convert calls in order and one
 * flush at its end.
 */
#include "speech/runtime/audio/SampleConverter.h"

#include "speech/runtime/audio/FFmpegResampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovik::ffmpeg {

bool isUsableRate(double rate) {
    return std::isfinite(rate) && rate >= 1 && rate <= std::numeric_limits<int>::max();
}

std::vector<double> channelMatrix(int inputs, int outputs) {
    std::vector<double> matrix(static_cast<size_t>(inputs) * static_cast<size_t>(outputs), 0.0);
    auto at = [&](int out, int in) -> double& { return matrix[static_cast<size_t>(out * inputs + in)]; };
    if (outputs == 1) {
        // Two inputs get weights 0.5 and 0.5, so full-scale channels cannot sum beyond full scale.
        for (int in = 0; in < inputs; ++in) at(0, in) = 1.0 / inputs;
    } else if (inputs == 1) {
        for (int out = 0; out < outputs; ++out) at(out, 0) = 1.0;
    } else {
        // Six inputs to two outputs keep the first two and drop the rest; two to four leave
        // outputs 2 and 3 at zero weight.
        for (int c = 0; c < std::min(inputs, outputs); ++c) at(c, c) = 1.0;
    }
    return matrix;
}

struct SampleConverter::Impl {
    int outputChannels = 0;
    SwrPointer resampler;  // absent when input and output formats are equal
};

SampleConverter::SampleConverter(int inputRate, int inputChannels, int outputRate, int outputChannels)
    : impl_(std::make_unique<Impl>()) {
    impl_->outputChannels = outputChannels;
    if (inputRate < 1 || outputRate < 1) throw FFmpegError("cannot convert a rate below 1 Hz");
    // Equal rates with different channel counts still need the resampler, because the mixing
    // matrix is applied there.
    if (inputRate != outputRate || inputChannels != outputChannels)
        impl_->resampler = makeResampler(AV_SAMPLE_FMT_FLTP, inputRate, inputChannels, outputRate, outputChannels);
}

SampleConverter::~SampleConverter() = default;

void SampleConverter::convert(const Channels& input, size_t offset, size_t frames, Channels& output) {
    // Sizing comes before the empty check, so even zero frames leave the right number of channels;
    // samples already there stay.
    output.resize(static_cast<size_t>(impl_->outputChannels));
    if (frames == 0) return;
    if (!impl_->resampler) {
        for (size_t c = 0; c < output.size(); ++c) {
            // Input and output counts are equal on this path, so one index serves both.
            auto begin = input[c].begin() + static_cast<long>(offset);
            output[c].insert(output[c].end(), begin, begin + static_cast<long>(frames));
        }
        return;
    }
    std::vector<const uint8_t*> pointers(input.size());
    // Blocks stay below the resampler's int counts whatever the caller hands in.
    constexpr size_t step = 1 << 20;
    // 2500000 frames run as 1048576, 1048576 and 402848; the resampler's kept state joins the
    // pieces without a seam.
    for (size_t done = 0; done < frames; done += step) {
        size_t n = std::min(step, frames - done);
        for (size_t c = 0; c < input.size(); ++c)
            pointers[c] = reinterpret_cast<const uint8_t*>(input[c].data() + offset + done);
        runResampler(impl_->resampler.get(), pointers.data(), static_cast<int>(n), output);
    }
}

// With no resampler nothing was held back, so only the channel count is ensured.
void SampleConverter::flush(Channels& output) {
    output.resize(static_cast<size_t>(impl_->outputChannels));
    if (impl_->resampler) flushResampler(impl_->resampler.get(), output);
}

}  // namespace tovik::ffmpeg
