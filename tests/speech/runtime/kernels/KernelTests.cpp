// The kernels on their own, without libtorch: each form this processor runs against plain
// products, on shapes that leave partial blocks of rows, partial panels and partial vectors.
#include "speech/runtime/kernels/AttentionKernels.h"
#include "speech/runtime/kernels/FloatKernels.h"
#include "speech/runtime/kernels/Int8Kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

using namespace tovik;

namespace {

double silu(double x) { return x / (1.0 + std::exp(-x)); }

// The work in up to three ranges of at least `grain`, each on a thread of its own, as the graphs'
// library shares it among its team: a kernel whose ranges overlap or leave a gap shows here.
void onThreeThreads(int64_t begin, int64_t end, int64_t grain, const std::function<void(int64_t, int64_t)>& chunk) {
    if (begin >= end) return;
    grain = std::max<int64_t>(grain, 1);
    const int64_t ranges = std::clamp<int64_t>((end - begin) / grain, 1, 3);
    const int64_t size = (end - begin + ranges - 1) / ranges;
    std::vector<std::thread> threads;
    for (int64_t first = begin; first < end; first += size) {
        threads.emplace_back([&chunk, first, last = std::min(end, first + size)] { chunk(first, last); });
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace

TEST(Int8Kernels, ActivationRangeAlwaysHoldsZeroExactly) {
    struct Case {
        float minimum, maximum;
        int32_t largest;
        float scale;
        int32_t zeroPoint;
    };
    for (const Case& c : {Case{0, 0, 255, 0.1f, 0}, Case{1, 2.55f, 255, 0.01f, 0}, Case{-2.55f, -1, 255, 0.01f, 255},
                          Case{-1, 1.55f, 255, 0.01f, 100}, Case{-1, 1.54f, 127, 0.02f, 50}}) {
        const ActivationQuantisation q = chooseActivationQuantisation(c.minimum, c.maximum, c.largest);
        EXPECT_NEAR(q.scale, c.scale, 1e-6) << c.minimum << ".." << c.maximum << " up to " << c.largest;
        EXPECT_EQ(q.zeroPoint, c.zeroPoint) << c.minimum << ".." << c.maximum << " up to " << c.largest;
    }
}

// Many ranges at once (four at a time, the rest one by one) give what one at a time gives, to the
// bit: ranges on either side of zero, across it, tiny enough to fall back to 0.1, subnormal, and
// near the largest floats.
TEST(Int8Kernels, ChoosingManyRangesAtOnceGivesWhatOneAtATimeGives) {
    if (int8KernelsHere().empty()) GTEST_SKIP() << "no kernel form for this processor";
    std::vector<float> minimums{0, 1, -2.55f, -1, -1, 1e-40f, -1e-45f, -3e38f, -0.0f, -5, 1e-30f, -7.5f, 0.3f},
        maximums{0, 2.55f, -1, 1.55f, 1.54f, 1e-39f, 0, 3e38f, 0.0f, 1e-7f, 1e-29f, -7.5f, 0.3f};
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-4.0f, 4.0f);
    for (int i = 0; i < 30; ++i) {
        const float a = value(random), b = value(random);
        minimums.push_back(std::min(a, b));
        maximums.push_back(std::max(a, b));
    }
    for (int32_t largest : {127, 255}) {
        const int64_t count = static_cast<int64_t>(minimums.size());
        std::vector<ActivationQuantisation> many(minimums.size());
        std::vector<float> inverses(minimums.size());
        chooseActivationQuantisations(minimums.data(), maximums.data(), count, largest, many.data(), inverses.data());
        for (size_t i = 0; i < minimums.size(); ++i) {
            const ActivationQuantisation one = chooseActivationQuantisation(minimums[i], maximums[i], largest);
            const float inverse = 1.0f / one.scale;
            EXPECT_EQ(std::memcmp(&many[i].scale, &one.scale, sizeof(float)), 0)
                << minimums[i] << ".." << maximums[i] << ": " << many[i].scale << " against " << one.scale;
            EXPECT_EQ(many[i].zeroPoint, one.zeroPoint) << minimums[i] << ".." << maximums[i];
            EXPECT_EQ(std::memcmp(&inverses[i], &inverse, sizeof(float)), 0) << minimums[i] << ".." << maximums[i];
        }
    }
}

// Shapes that leave partial row blocks, partial column panels and depths off the 2- and 4-byte
// groups and the 16-byte loads (the VNNI form quantises rows four at a time, and 4098 deep leaves a
// last step of one group, for two rows of the second block, over panels read as the previous one
// runs), on several threads, with one weight scale and with one per column;
// on each form the processor has, with the weight as stored and packed once (and through SiLU). A
// first row at the top of the activations' range and a second at the bottom meet weights of 127
// and -128: the largest sums of pairs and of fours. The VNNI form quantises the whole input over one range, the
// AVX2 form each block of 64 depths of a row over its own; a third row of small values and a
// fourth, small past its first block, show which.
TEST(Int8Kernels, MatchesTheIntegerProductOnEveryShape) {
    if (int8KernelsHere().empty()) GTEST_SKIP() << "no kernel form for this processor";
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-2.0f, 3.0f);
    std::uniform_int_distribution<int> byte(-128, 127), small(-40, 40);
    struct Shape {
        int64_t rows, depth, columns;
        bool perColumn, bias;
    };
    for (const Shape& s : {Shape{1, 64, 32, false, true}, Shape{13, 70, 33, true, false}, Shape{25, 3, 1, false, false},
                           Shape{12, 256, 100, true, true}, Shape{40, 1024, 64, false, true}, Shape{7, 17, 9, true, true},
                           Shape{6, 33, 24, false, false}, Shape{9, 300, 20, true, true},
                           Shape{14, 4098, 70, true, true}}) {
        std::vector<float> input(static_cast<size_t>(s.rows * s.depth));
        for (float& x : input) x = value(random);
        std::fill_n(input.begin(), s.depth, 3.0f);
        if (s.rows > 1) std::fill_n(input.begin() + s.depth, s.depth, -2.0f);
        if (s.rows > 2) {
            for (int64_t k = 0; k < s.depth; ++k) input[static_cast<size_t>(2 * s.depth + k)] = 0.01f * static_cast<float>(k % 7);
        }
        if (s.rows > 3) {
            for (int64_t k = 64; k < s.depth; ++k) input[static_cast<size_t>(3 * s.depth + k)] *= 0.01f;
        }
        // Every other panel of 16 columns has weights small enough for two groups' products to add
        // in 16 bits. In the first of them, columns 16 and 17 reach the limit of that: the four
        // weights of each 16-bit sum add to 258 (127, 127, 4, 0), positive and negative. Columns 48
        // and 49 pass it by one (259), which keeps their panel from it: with row 0's activations
        // all at 127, one more would wrap.
        std::vector<int8_t> weight(static_cast<size_t>(s.columns * s.depth));
        for (int64_t n = 0; n < s.columns; ++n) {
            for (int64_t k = 0; k < s.depth; ++k) {
                weight[static_cast<size_t>(n * s.depth + k)] = static_cast<int8_t>(n / 16 % 2 ? small(random) : byte(random));
            }
        }
        for (int64_t k = 0; k < s.depth; ++k) weight[static_cast<size_t>(k)] = k % 3 == 0 ? 127 : -128;
        for (const auto& [column, sign, last] : {std::tuple{16, 1, 4}, {17, -1, 4}, {48, 1, 5}, {49, -1, 5}}) {
            if (column >= s.columns) continue;
            for (int64_t k = 0; k < s.depth; ++k) {
                // Depths 8j to 8j + 7 are two groups: each 16-bit sum takes depths i, i + 1, i + 4 and i + 5.
                const int64_t at = k % 8;
                weight[static_cast<size_t>(column * s.depth + k)] =
                    static_cast<int8_t>(sign * (at < 4 ? 127 : at % 2 ? 0 : last));
            }
        }
        std::vector<float> scales(s.perColumn ? static_cast<size_t>(s.columns) : 1), bias;
        for (float& x : scales) x = 0.001f + 0.01f * std::abs(value(random));
        if (s.bias) {
            bias.resize(static_cast<size_t>(s.columns));
            for (float& x : bias) x = value(random);
        }
        for (const Int8Kernel kernel : int8KernelsHere()) {
            const int32_t largest = largestActivation(kernel);
            std::vector<float> output(static_cast<size_t>(s.rows * s.columns), NAN);
            int8Linear(input.data(), s.rows, s.depth, weight.data(), s.columns, scales, bias, output.data(), kernel, onThreeThreads);
            {
                // The weight packed once gives the same values to the bit.
                std::vector<int32_t> packed(static_cast<size_t>(packedInt8Size(s.columns, s.depth, kernel)));
                packInt8Weight(weight.data(), s.columns, s.depth, packed.data(), kernel);
                std::vector<float> fromPacked(output.size(), NAN);
                int8LinearPacked(input.data(), s.rows, s.depth, packed.data(), s.columns, scales, bias, fromPacked.data(),
                                 false, kernel, onThreeThreads);
                ASSERT_EQ(0, std::memcmp(fromPacked.data(), output.data(), output.size() * sizeof(float)))
                    << "form " << static_cast<int>(kernel) << " rows " << s.rows << " depth " << s.depth
                    << " columns " << s.columns;
                // And through SiLU, each of those values through it.
                std::vector<float> throughSilu(output.size(), NAN);
                int8LinearPacked(input.data(), s.rows, s.depth, packed.data(), s.columns, scales, bias,
                                 throughSilu.data(), true, kernel, onThreeThreads);
                for (size_t i = 0; i < output.size(); ++i) {
                    const double x = output[i];
                    ASSERT_NEAR(throughSilu[i], x / (1.0 + std::exp(-x)), 1e-6 * (1 + std::abs(x)))
                        << "SiLU: form " << static_cast<int>(kernel) << " rows " << s.rows << " depth " << s.depth
                        << " columns " << s.columns << " at " << i;
                }
            }
            for (int64_t m = 0; m < s.rows; ++m) {
                // The quantisation of each block of depths of row m: of the whole input, or of a
                // block of the row.
                const int64_t rangeDepth = activationRangeDepth(kernel);
                const int64_t span = rangeDepth > 0 ? rangeDepth : s.depth;
                std::vector<ActivationQuantisation> quantisations;
                for (int64_t start = 0; start < s.depth; start += span) {
                    auto from = input.begin(), to = input.end();
                    if (rangeDepth > 0) {
                        from = input.begin() + m * s.depth + start;
                        to = input.begin() + m * s.depth + std::min(s.depth, start + span);
                    }
                    const auto [lo, hi] = std::minmax_element(from, to);
                    quantisations.push_back(chooseActivationQuantisation(*lo, *hi, largest));
                }
                for (int64_t n = 0; n < s.columns; ++n) {
                    double sum = 0;
                    for (int64_t k = 0; k < s.depth; ++k) {
                        const ActivationQuantisation q = quantisations[static_cast<size_t>(k / span)];
                        const float x = input[static_cast<size_t>(m * s.depth + k)];
                        const auto a = std::clamp<int64_t>(std::lrint(x * (1.0f / q.scale)) + q.zeroPoint, 0, largest);
                        sum += static_cast<double>((a - q.zeroPoint) * weight[static_cast<size_t>(n * s.depth + k)]) * q.scale;
                    }
                    const float expected = static_cast<float>(sum) * scales[s.perColumn ? n : 0] +
                                           (s.bias ? bias[static_cast<size_t>(n)] : 0.0f);
                    ASSERT_NEAR(output[static_cast<size_t>(m * s.columns + n)], expected,
                                1e-4f * (1 + std::abs(expected)))
                        << "form " << static_cast<int>(kernel) << " rows " << s.rows << " depth " << s.depth
                        << " columns " << s.columns << " at " << m << "," << n;
                }
            }
        }
    }
}

// Shapes that leave partial row blocks and column panels, a depth past one pass over the panels,
// a layer without inputs (its bias alone), on several threads, with and without a bias, with no
// activation, SiLU or ReLU (which must take the sums of every pass, and only once); on each of the
// kernel's forms that this processor runs.
TEST(FloatKernels, MatchesTheProductOnEveryShape) {
    if (floatKernelsHere().empty()) GTEST_SKIP() << "neither AVX-512 nor AVX2 here";
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2.5f, 2.5f);
    struct Shape {
        int64_t rows, depth, columns;
        bool bias;
    };
    // The last two end a panel a few columns into its second half, and at its first half's end.
    const std::vector<Shape> shapes{Shape{1, 5, 32, true},      Shape{13, 70, 33, false},  Shape{25, 3, 1, true},
                                    Shape{12, 1100, 100, true}, Shape{188, 300, 64, false}, Shape{7, 0, 17, true},
                                    Shape{11, 40, 20, true},    Shape{9, 16, 16, false}};
    const LinearActivation activations[] = {LinearActivation::none, LinearActivation::silu, LinearActivation::relu};
    for (const FloatKernel kernel : floatKernelsHere())
        for (const LinearActivation activation : activations) for (const Shape& s : shapes) {
        std::vector<float> input(static_cast<size_t>(s.rows * s.depth)), weight(static_cast<size_t>(s.columns * s.depth));
        for (float& x : input) x = value(random);
        for (float& x : weight) x = value(random);
        std::vector<float> bias;
        if (s.bias) {
            bias.resize(static_cast<size_t>(s.columns));
            for (float& x : bias) x = value(random);
        }
        std::vector<float> packed(static_cast<size_t>(packedLinearSize(s.columns, s.depth)), NAN);
        packLinearWeight(weight.data(), s.columns, s.depth, packed.data());
        std::vector<float> output(static_cast<size_t>(s.rows * s.columns), NAN);
        floatLinear(input.data(), s.rows, s.depth, packed.data(), s.columns, bias, output.data(), kernel, activation, onThreeThreads);

        for (int64_t m = 0; m < s.rows; ++m) {
            for (int64_t n = 0; n < s.columns; ++n) {
                double expected = s.bias ? bias[static_cast<size_t>(n)] : 0.0, size = std::abs(expected);
                for (int64_t k = 0; k < s.depth; ++k) {
                    const double term = static_cast<double>(input[static_cast<size_t>(m * s.depth + k)]) *
                                        weight[static_cast<size_t>(n * s.depth + k)];
                    expected += term;
                    size += std::abs(term);
                }
                // SiLU's slope stays under 1.1, and it adds a rounding or two of its own.
                if (activation == LinearActivation::silu) expected = silu(expected);
                if (activation == LinearActivation::relu) expected = std::max(expected, 0.0);
                ASSERT_NEAR(output[static_cast<size_t>(m * s.columns + n)], expected,
                            1.1e-6 * (1 + size) + 1e-6 * std::abs(expected))
                    << (kernel == FloatKernel::avx2 ? "AVX2" : "AVX-512")
                    << " activation " << static_cast<int>(activation) << ": rows " << s.rows << " depth "
                    << s.depth << " columns " << s.columns << " at " << m << "," << n;
            }
        }
    }
}

// SiLU where its exponential leaves the floats' range or nearly does, around 0, and of a NaN, on a
// whole half panel and a partial one (sums of one input of weight 1 and no bias).
TEST(FloatKernels, SiluHoldsAtTheEdgesOfItsRange) {
    if (floatKernelsHere().empty()) GTEST_SKIP() << "neither AVX-512 nor AVX2 here";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> inputs{-1000.0f, -100.0f, -88.5f, -87.0f, -86.5f, -30.0f, -1.0f, -1e-3f, -0.0f, 0.0f,
                                    1e-30f,   1e-3f,   1.0f,   15.5f,  86.5f,  87.0f,  88.5f, 100.0f, 3e38f, nan};
    const int64_t rows = static_cast<int64_t>(inputs.size()), columns = 17;
    const std::vector<float> weight(static_cast<size_t>(columns), 1.0f);
    std::vector<float> packed(static_cast<size_t>(packedLinearSize(columns, 1)));
    packLinearWeight(weight.data(), columns, 1, packed.data());
    for (const FloatKernel kernel : floatKernelsHere()) {
        std::vector<float> output(static_cast<size_t>(rows * columns));
        floatLinear(inputs.data(), rows, 1, packed.data(), columns, {}, output.data(), kernel, LinearActivation::silu);
        for (int64_t m = 0; m < rows; ++m) {
            const float x = inputs[static_cast<size_t>(m)];
            for (int64_t n = 0; n < columns; ++n) {
                const float got = output[static_cast<size_t>(m * columns + n)];
                if (std::isnan(x)) {
                    EXPECT_TRUE(std::isnan(got)) << x;
                } else {
                    EXPECT_NEAR(got, silu(x), 2e-36 + 4e-7 * std::abs(silu(x))) << "SiLU of " << x << " column " << n;
                }
            }
        }
    }
}

// Self-attention against a plain one in double: a single frame, frames that leave a partial block
// of query rows and of key frames, one head and several, widths that fill whole panels of v and
// ones that end in a partial panel or vector, with and without the qkv bias and the key bias
// (padded frames' -40000 among it), key frames enough for the blocks of one vector of query rows,
// on several threads; on each form this processor runs.
TEST(AttentionKernels, MatchesPlainAttentionOnEveryShape) {
    if (floatKernelsHere().empty()) GTEST_SKIP() << "neither AVX-512 nor AVX2 here";
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    struct Shape {
        int64_t frames, heads, width;
        bool qkvBias, keyBias;
    };
    const std::vector<Shape> shapes{Shape{1, 1, 64, true, true},    Shape{37, 1, 64, false, false},
                                    Shape{188, 8, 64, true, true},  Shape{50, 3, 40, true, false},
                                    Shape{33, 2, 16, false, true},  Shape{20, 4, 128, true, true},
                                    Shape{7, 2, 8, true, false},    Shape{45, 2, 100, false, true},
                                    Shape{4500, 1, 16, true, true}};
    for (const FloatKernel kernel : floatKernelsHere()) {
        for (const Shape& s : shapes) {
            const int64_t model = s.heads * s.width;
            std::vector<float> qkv(static_cast<size_t>(s.frames * 3 * model)), bias, keyBias;
            for (float& x : qkv) x = 2.0f * value(random);
            if (s.qkvBias) {
                bias.resize(static_cast<size_t>(3 * model));
                for (float& x : bias) x = value(random);
            }
            if (s.keyBias) {
                keyBias.resize(static_cast<size_t>(s.frames));
                for (float& x : keyBias) x = 3.0f * value(random);
                for (int64_t j = s.frames * 7 / 8; j < s.frames && s.frames > 1; ++j) {
                    keyBias[static_cast<size_t>(j)] = -40000.0f;
                }
            }
            const float scale = 1.0f / std::sqrt(static_cast<float>(s.width));
            std::vector<float> context(static_cast<size_t>(s.frames * model), NAN);
            selfAttention(qkv.data(), s.frames, s.heads, s.width, s.qkvBias ? bias.data() : nullptr, scale,
                          s.keyBias ? keyBias.data() : nullptr, context.data(), kernel, onThreeThreads);

            auto at = [&](int64_t frame, int64_t part, int64_t head, int64_t d) {
                const int64_t index = part * model + head * s.width + d;
                return static_cast<double>(qkv[static_cast<size_t>(frame * 3 * model + index)]) +
                       (s.qkvBias ? bias[static_cast<size_t>(index)] : 0.0);
            };
            // Every 7th query row of the long window, all of the others.
            const int64_t step = s.frames > 1000 ? 7 : 1;
            std::vector<double> scores(static_cast<size_t>(s.frames));
            for (int64_t h = 0; h < s.heads; ++h) {
                for (int64_t i = 0; i < s.frames; i += step) {
                    double most = -INFINITY, sum = 0;
                    for (int64_t j = 0; j < s.frames; ++j) {
                        double dot = 0;
                        for (int64_t d = 0; d < s.width; ++d) dot += at(i, 0, h, d) * at(j, 1, h, d);
                        const double added = s.keyBias ? keyBias[static_cast<size_t>(j)] : 0.0;
                        scores[static_cast<size_t>(j)] = dot * scale + added;
                        most = std::max(most, scores[static_cast<size_t>(j)]);
                    }
                    for (double& x : scores) sum += x = std::exp(x - most);
                    for (int64_t d = 0; d < s.width; ++d) {
                        double expected = 0;
                        for (int64_t j = 0; j < s.frames; ++j) {
                            expected += scores[static_cast<size_t>(j)] * at(j, 2, h, d);
                        }
                        expected /= sum;
                        ASSERT_NEAR(context[static_cast<size_t>(i * model + h * s.width + d)], expected, 2e-5)
                            << (kernel == FloatKernel::avx2 ? "AVX2" : "AVX-512") << ": frames " << s.frames
                            << " heads " << s.heads << " width " << s.width << " at frame " << i << ", head " << h
                            << ", column " << d;
                    }
                }
            }
        }
    }
}

// Convolutions against the integer product of their patches, quantised as each form quantises
// them: with VNNI one range over every image row the positions read, on AVX2 one for each 64
// channels of each point. Channels fewer than a word, past a whole range and a real encoder's 256;
// steps, zeros around the input and gaps that differ between rows and columns; zeros so wide that
// every position of a call reads only them; a band of the image's rows and a run of positions
// that starts and ends inside output rows; partial panels and blocks of rows, on several threads.
// Against the float convolution, the error stays within what 8 bits over a range that the
// points eight times the others' size widen leave.
TEST(Int8Kernels, ConvolutionsMatchTheIntegerProductOfTheirPatches) {
    if (int8KernelsHere().empty()) GTEST_SKIP() << "no kernel form for this processor";
    struct Case {
        const char* what;
        int64_t height, width, channels;
        ConvolutionGeometry geometry;
        int64_t columns;
        bool relu, bias;
        int64_t first, count;  // positions; count -1 for every one
        int64_t firstRow;      // the first image row the call is given
    };
    const Case cases[] = {
        {"3 channels, steps of 2", 9, 7, 3, {{3, 3}, {2, 2}, {1, 1}, {1, 1}}, 33, true, true, 0, -1, 0},
        {"70 channels, 3 x 2 with gaps", 11, 10, 70, {{3, 2}, {1, 2}, {2, 0}, {1, 2}}, 17, false, false, 0, -1, 0},
        {"256 channels, as an encoder's", 6, 13, 256, {{3, 3}, {2, 2}, {1, 1}, {1, 1}}, 40, true, true, 0, -1, 0},
        {"1 x 1, one column", 5, 5, 8, {{1, 1}, {1, 1}, {0, 0}, {1, 1}}, 1, false, true, 0, -1, 0},
        {"a band of rows, positions inside rows", 20, 9, 20, {{3, 3}, {2, 2}, {1, 1}, {1, 1}}, 24, true, false, 13, 29, 4},
        {"only zeros read", 4, 4, 5, {{2, 2}, {1, 1}, {3, 3}, {1, 1}}, 3, false, true, 0, 9, 0},
        {"wide zeros, every position", 4, 4, 5, {{2, 2}, {1, 1}, {3, 3}, {1, 1}}, 3, false, true, 0, -1, 0},
    };
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-1.0f, 2.0f), weightValue(-0.5f, 0.5f);
    for (const Case& c : cases) {
        const ConvolutionGeometry& g = c.geometry;
        const int64_t outputHeight = g.outputs(0, c.height), outputWidth = g.outputs(1, c.width);
        const int64_t points = g.kernel[0] * g.kernel[1], depth = points * c.channels;
        const int64_t count = c.count < 0 ? outputHeight * outputWidth : c.count;
        std::vector<float> image(static_cast<size_t>(c.height * c.width * c.channels));
        for (float& x : image) x = value(random);
        // Points whose channels lie far apart in size, so that a range of one point shows against another's.
        for (size_t i = 0; i < image.size(); i += 3 * static_cast<size_t>(c.channels)) image[i] *= 8.0f;
        std::vector<float> weight(static_cast<size_t>(c.columns * depth)), bias;
        for (float& x : weight) x = weightValue(random);
        if (c.bias) {
            bias.resize(static_cast<size_t>(c.columns));
            for (float& x : bias) x = value(random);
        }
        auto at = [&](int64_t position, int64_t point, int64_t channel, bool& inside) {
            const int64_t y = position / outputWidth * g.stride[0] - g.padding[0] + point / g.kernel[1] * g.dilation[0];
            const int64_t x = position % outputWidth * g.stride[1] - g.padding[1] + point % g.kernel[1] * g.dilation[1];
            inside = y >= 0 && y < c.height && x >= 0 && x < c.width;
            return inside ? image[static_cast<size_t>((y * c.width + x) * c.channels + channel)] : 0.0f;
        };
        const auto [fromRow, toRow] = g.inputRows(c.first / outputWidth, (c.first + count - 1) / outputWidth + 1, c.height);
        for (const Int8Kernel kernel : int8KernelsHere()) {
            const char* form = kernel == Int8Kernel::avx2 ? "AVX2" : "VNNI";
            std::vector<int32_t> packed(static_cast<size_t>(packedInt8ConvolutionSize(c.columns, points, c.channels, kernel)));
            std::vector<float> scales(static_cast<size_t>(c.columns));
            packInt8Convolution(weight.data(), c.columns, points, c.channels, packed.data(), scales.data(), kernel);
            const ImageRows rows{image.data() + c.firstRow * c.width * c.channels, c.firstRow, c.height, c.width, c.channels};
            std::vector<float> output(static_cast<size_t>(count * c.columns), NAN);
            int8Convolution(rows, g, outputWidth, c.first, count, packed.data(), c.columns, scales, bias, output.data(),
                            c.relu, kernel, onThreeThreads);
            // The whole input's quantisation (VNNI) over the rows read.
            float lo = 0, hi = 0;
            for (int64_t k = fromRow * c.width * c.channels; k < toRow * c.width * c.channels; ++k) {
                lo = std::min(lo, image[static_cast<size_t>(k)]);
                hi = std::max(hi, image[static_cast<size_t>(k)]);
            }
            const ActivationQuantisation whole = chooseActivationQuantisation(lo, hi, 255);
            double error = 0, size = 0;
            for (int64_t m = 0; m < count; ++m) {
                const int64_t position = c.first + m;
                for (int64_t n = 0; n < c.columns; ++n) {
                    const float scale = scales[static_cast<size_t>(n)];
                    double sum = 0, exact = 0;
                    for (int64_t point = 0; point < points; ++point) {
                        for (int64_t first = 0; first < c.channels; first += 64) {
                            const int64_t last = kernel == Int8Kernel::avx2 ? std::min(c.channels, first + 64) : c.channels;
                            ActivationQuantisation q = whole;
                            bool inside = true;
                            if (kernel == Int8Kernel::avx2) {
                                float a = 0, b = 0;
                                for (int64_t k = first; k < last; ++k) {
                                    a = std::min(a, at(position, point, k, inside));
                                    b = std::max(b, at(position, point, k, inside));
                                }
                                q = chooseActivationQuantisation(a, b, 127);
                            }
                            int64_t integer = 0;
                            for (int64_t k = first; k < last; ++k) {
                                const float x = at(position, point, k, inside);
                                const float w = weight[static_cast<size_t>((n * points + point) * c.channels + k)];
                                exact += static_cast<double>(x) * w;
                                const auto wq = static_cast<int64_t>(std::clamp(std::nearbyint(w / scale), -128.0f, 127.0f));
                                const int64_t a = inside ? std::clamp<int64_t>(std::lrint(x * (1.0f / q.scale)) + q.zeroPoint, 0,
                                                                               largestActivation(kernel))
                                                         : q.zeroPoint;
                                integer += (a - q.zeroPoint) * wq;
                            }
                            sum += static_cast<double>(integer) * q.scale;
                            if (kernel != Int8Kernel::avx2) break;
                        }
                    }
                    double expected = sum * scale + (c.bias ? bias[static_cast<size_t>(n)] : 0.0);
                    exact += c.bias ? bias[static_cast<size_t>(n)] : 0.0;
                    if (c.relu) {
                        expected = std::max(expected, 0.0);
                        exact = std::max(exact, 0.0);
                    }
                    const float got = output[static_cast<size_t>(m * c.columns + n)];
                    ASSERT_NEAR(got, expected, 1e-4 * (1 + std::abs(expected)))
                        << form << ", " << c.what << ": position " << position << " column " << n;
                    error += (got - exact) * (got - exact);
                    size += exact * exact;
                }
            }
            EXPECT_LE(std::sqrt(error / std::max(size, 1e-30)), 0.04) << form << ", " << c.what;
        }
    }
}
