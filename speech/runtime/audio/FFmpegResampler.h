// The resampler under SampleConverter and under the reader's conversion of frames in other
// formats: FFmpeg's, to planar float, with the engine's channel mapping (channelMatrix).
#pragma once

#include "speech/runtime/audio/FFmpegSupport.h"

extern "C" {
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <memory>

namespace tovik::ffmpeg {

struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using SwrPointer = std::unique_ptr<SwrContext, SwrDeleter>;

// A resampler from any sample format, rate and channel count to planar float at the given
// rate and channel count, with the engine's own channel mapping.
SwrPointer makeResampler(AVSampleFormat inputFormat, int inputRate, int inputChannels, int outputRate,
                         int outputChannels);

// Runs a resampler over `frames` input frames (null input flushes) and appends its output.
void runResampler(SwrContext* context, const uint8_t* const* input, int frames, Channels& output);

void flushResampler(SwrContext* context, Channels& output);

}  // namespace tovik::ffmpeg
