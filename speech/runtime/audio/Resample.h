// Pure functions over float PCM: linear sample-rate conversion, down-mixing, and splitting
// interleaved samples into channels and back. None of them keeps state or throws.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tovik::Resample {

// Returns the input unchanged for equal rates, a rate that is not positive, or fewer than two samples.
std::vector<float> linear(std::span<const float> samples, double from, double to);
std::vector<float> linear(const std::vector<float>& samples, double from, double to);

// Each output sample is the mean of one whole interleaved frame; a trailing partial frame is dropped.
std::vector<float> downmix(const std::vector<float>& interleaved, int64_t channels);

std::vector<std::vector<float>> split(const std::vector<float>& interleaved, int64_t channels);

// Frames beyond the shortest channel are dropped.
std::vector<float> interleave(const std::vector<std::vector<float>>& channels);

std::vector<float> mono(const std::vector<float>& interleaved, int64_t channels, double from, double to);

std::vector<std::vector<float>> perChannel(const std::vector<float>& interleaved, int64_t channels,
                                           double from, double to);

}  // namespace tovik::Resample
