// Rate and channel conversion of float channels on FFmpeg's resampler, and the engine's channel
// mapping that it and the file reader share.
#pragma once

#include "speech/runtime/audio/FFmpegSupport.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace tovik::ffmpeg {

// The weights that make `outputs` channels from `inputs`, row-major [output][input]. One output
// is the mean of every input, one input is copied to every output, equal counts map straight,
// otherwise channels map in order and extra outputs stay silent.
std::vector<double> channelMatrix(int inputs, int outputs);

// A rate a converter can be asked for: finite, at least 1 Hz and within an int (it is rounded to one).
bool isUsableRate(double rate);

// Converts float channels from one rate and channel count to another, keeping the resampler's
// state from one block to the next. Equal formats pass through untouched.
class SampleConverter {
public:
    SampleConverter(int inputRate, int inputChannels, int outputRate, int outputChannels);
    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // Converts frames [offset, offset + frames) of `input` and appends the result to `output`.
    void convert(const Channels& input, size_t offset, size_t frames, Channels& output);
    // At the end of the input: appends what the resampler still holds.
    void flush(Channels& output);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik::ffmpeg
