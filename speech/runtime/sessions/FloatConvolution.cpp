#include "speech/runtime/sessions/FloatConvolution.h"

#include "speech/runtime/sessions/FloatLinear.h"
#include "speech/runtime/kernels/Int8Kernels.h"
#include "speech/runtime/sessions/Int8Linear.h"
#include "speech/runtime/sessions/OperatorForms.h"
#include "speech/runtime/sessions/OperatorTimers.h"
#include "speech/runtime/sessions/GraphRewrites.h"
#include "speech/runtime/sessions/IntraOpParallel.h"

// ivalue.h comes before any other libtorch header (see Int8Linear.cpp).
#include <ATen/core/ivalue.h>
#include <ATen/ATen.h>
#include <c10/util/Exception.h>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/ir/constants.h>
#include <torch/csrc/jit/ir/ir.h>
#include <torch/csrc/jit/passes/dead_code_elimination.h>
#include <torch/library.h>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace tovik {

namespace {

// Output positions per product: their patches stay in the core's second-level cache while the
// packed weight goes past them, as an encoder's rows do in its Linear layers (a patch of 256
// channels under a 3 x 3 kernel is 2304 values).
constexpr int64_t positionsPerProduct = 192;

// A convolution's rows and columns of each: the kernel's points, the step between output
// positions, the zeros around the input and the step between the kernel's points; as the graph
// passes it, these eight values in this order.
struct ConvolutionShape : ConvolutionGeometry {
    static ConvolutionShape from(at::IntArrayRef values) {
        TORCH_CHECK(values.size() == 8, "packed_conv2d: the convolution's shape is not 8 values");
        const ConvolutionShape shape{
            {{values[0], values[1]}, {values[2], values[3]}, {values[4], values[5]}, {values[6], values[7]}}};
        for (int d = 0; d < 2; ++d) {
            TORCH_CHECK(shape.kernel[d] >= 1 && shape.stride[d] >= 1 && shape.padding[d] >= 0 && shape.dilation[d] >= 1,
                        "packed_conv2d: the convolution's shape (", values, ") is not one");
        }
        return shape;
    }
    std::vector<int64_t> values() const {
        return {kernel[0], kernel[1], stride[0], stride[1], padding[0], padding[1], dilation[0], dilation[1]};
    }
};

// One convolution as the kernel runs it: its weight packed over the patches' order (below), for
// the float kernel or, with `int8`, for the int8 kernel, quantised with `scales`.
struct PackedConvolution {
    const float* packed;
    const int32_t* int8;
    std::span<const float> scales;
    std::span<const float> bias;
    int64_t columns;
    ConvolutionShape shape;
    LinearActivation activation;
};

// Writes the patches of output positions [first, first + count) as rows of the product: each
// position's kernel points in rows then columns, all channels of each, zeros where a point falls
// outside the image. The image's rows hold every row the positions read.
void gatherPatches(const ImageRows& image, const ConvolutionShape& shape, int64_t outputWidth, int64_t first,
                   int64_t count, float* patches) {
    const int64_t channels = image.channels;
    for (int64_t position = first; position < first + count; ++position) {
        const int64_t row = position / outputWidth, column = position % outputWidth;
        float* to = patches + (position - first) * shape.kernel[0] * shape.kernel[1] * channels;
        for (int64_t ky = 0; ky < shape.kernel[0]; ++ky) {
            const int64_t y = row * shape.stride[0] - shape.padding[0] + ky * shape.dilation[0];
            for (int64_t kx = 0; kx < shape.kernel[1]; ++kx, to += channels) {
                const int64_t x = column * shape.stride[1] - shape.padding[1] + kx * shape.dilation[1];
                if (y < 0 || y >= image.height || x < 0 || x >= image.width) {
                    std::fill_n(to, channels, 0.0f);
                } else {
                    std::copy_n(image.values + ((y - image.firstRow) * image.width + x) * channels, channels, to);
                }
            }
        }
    }
}

// Output positions [first, first + count) of the convolution over the image's rows, to `output`
// (count rows of the convolution's columns).
void convolve(const ImageRows& image, const PackedConvolution& c, int64_t outputWidth, int64_t first, int64_t count,
              float* output) {
    if (c.int8) {
        int8Convolution(image, c.shape, outputWidth, first, count, c.int8, c.columns, c.scales, c.bias, output,
                        c.activation == LinearActivation::relu, *operatorForms().int8, parallelRanges);
        return;
    }
    const int64_t depth = c.shape.kernel[0] * c.shape.kernel[1] * image.channels;
    thread_local std::vector<float> buffer;
    buffer.resize(static_cast<size_t>(std::min(count, positionsPerProduct) * depth));
    // The calling thread's buffer, which the team's threads fill: named in the ranges below, the
    // thread-local would be each thread's own.
    float* patches = buffer.data();
    for (int64_t done = 0; done < count; done += positionsPerProduct) {
        const int64_t part = std::min(positionsPerProduct, count - done);
        parallelRanges(0, part, 16, [&](int64_t begin, int64_t end) {
            gatherPatches(image, c.shape, outputWidth, first + done + begin, end - begin, patches + begin * depth);
        });
        floatLinear(patches, part, depth, c.packed, c.columns, c.bias, output + done * c.columns,
                    *operatorForms().floating, c.activation, parallelRanges);
    }
}

// The weight packed for the float kernel, or with scales for the int8 kernel in the operators' form.
PackedConvolution packedConvolutionOf(const at::Tensor& packed, const c10::optional<at::Tensor>& scales,
                                      const at::Tensor& bias, int64_t columns, at::IntArrayRef shape, bool relu,
                                      int64_t channels) {
    const ConvolutionShape geometry = ConvolutionShape::from(shape);
    const int64_t points = geometry.kernel[0] * geometry.kernel[1];
    const bool int8 = scales && scales->defined();
    if (int8) {
        TORCH_CHECK(int8LinearSupported() && packed.scalar_type() == at::kInt && packed.is_contiguous() &&
                        packed.numel() == packedInt8ConvolutionSize(columns, points, channels, *operatorForms().int8),
                    "packed_conv2d: the int8 packed weight does not take ", channels, " channels to ", columns);
        TORCH_CHECK(scales->scalar_type() == at::kFloat && scales->is_contiguous() && scales->numel() == columns,
                    "packed_conv2d: ", scales->numel(), " scales for ", columns, " channels");
    } else {
        TORCH_CHECK(packed.scalar_type() == at::kFloat && packed.is_contiguous() &&
                        packed.numel() == packedLinearSize(columns, points * channels),
                    "packed_conv2d: the packed weight does not take ", channels, " channels to ", columns);
    }
    TORCH_CHECK(!bias.defined() || bias.numel() == columns, "packed_conv2d: the bias has ", bias.numel(),
                " values for ", columns, " channels");
    return {int8 ? nullptr : packed.data_ptr<float>(),
            int8 ? packed.data_ptr<int32_t>() : nullptr,
            int8 ? std::span<const float>(scales->data_ptr<float>(), static_cast<size_t>(columns))
                 : std::span<const float>(),
            bias.defined() ? std::span<const float>(bias.data_ptr<float>(), static_cast<size_t>(columns))
                           : std::span<const float>(),
            columns, geometry, relu ? LinearActivation::relu : LinearActivation::none};
}

at::Tensor floatBias(const c10::optional<at::Tensor>& bias) {
    return bias && bias->defined() ? bias->to(at::kFloat).contiguous() : at::Tensor();
}

// The input as a batch of images laid out channels last.
at::Tensor imagesOf(const at::Tensor& input) {
    TORCH_CHECK(input.dim() == 3 || input.dim() == 4, "packed_conv2d: the input is not one image or a batch of them");
    return (input.dim() == 4 ? input : input.unsqueeze(0)).to(at::kFloat).contiguous(at::MemoryFormat::ChannelsLast);
}

at::Tensor outputFor(const at::Tensor& images, int64_t columns, const ConvolutionShape& shape, int64_t height,
                     int64_t width) {
    const int64_t outputHeight = shape.outputs(0, height), outputWidth = shape.outputs(1, width);
    TORCH_CHECK(outputHeight > 0 && outputWidth > 0, "packed_conv2d: the input (", height, " x ", width,
                ") is smaller than the kernel");
    return at::empty({images.size(0), columns, outputHeight, outputWidth},
                     images.options().memory_format(at::MemoryFormat::ChannelsLast));
}

// A convolution's timer names the int8 form where its weight is the int8 one (a pair's second
// half decides, as it holds most of the pair's work).
OperatorTimer convolutionTimer(const c10::optional<at::Tensor>& scales) {
    if (scales && scales->defined()) return OperatorTimer(TimedOperator::convolution, *operatorForms().int8);
    return OperatorTimer(TimedOperator::convolution, *operatorForms().floating);
}

at::Tensor packedConvolution(const at::Tensor& input, const at::Tensor& packed, const c10::optional<at::Tensor>& scales,
                             const c10::optional<at::Tensor>& bias, int64_t columns, at::IntArrayRef shape, bool relu) {
    const OperatorTimer timer = convolutionTimer(scales);
    const at::Tensor x = imagesOf(input), b = floatBias(bias);
    const int64_t channels = x.size(1), height = x.size(2), width = x.size(3);
    const PackedConvolution c = packedConvolutionOf(packed, scales, b, columns, shape, relu, channels);
    at::Tensor output = outputFor(x, columns, c.shape, height, width);
    const int64_t positions = output.size(2) * output.size(3);
    for (int64_t n = 0; n < x.size(0); ++n) {
        const ImageRows image{x.data_ptr<float>() + n * channels * height * width, 0, height, width, channels};
        convolve(image, c, output.size(3), 0, positions, output.data_ptr<float>() + n * positions * columns);
    }
    return input.dim() == 4 ? output : output.squeeze(0);
}

// Output rows of the second convolution of a pair per band: the first's rows they read are
// computed for the band alone, and a band's positions go in one product.
int64_t rowsPerBand(int64_t outputWidth) { return std::max<int64_t>(1, positionsPerProduct / outputWidth); }

// Two convolutions, the second over the first's output, without that output as a whole: the
// second's output goes in bands of rows, each over the rows of the first's output that it reads,
// computed for it (a row that two bands read is computed twice). An encoder's first convolution
// gives 50 MB a window, which memory fresh from the system for every window took three times as
// long to hold as the convolution took to compute.
at::Tensor packedConvolutionPair(const at::Tensor& input, const at::Tensor& packed,
                                 const c10::optional<at::Tensor>& scales, const c10::optional<at::Tensor>& bias,
                                 int64_t columns, at::IntArrayRef shape, bool relu, const at::Tensor& packed2,
                                 const c10::optional<at::Tensor>& scales2, const c10::optional<at::Tensor>& bias2,
                                 int64_t columns2, at::IntArrayRef shape2, bool relu2) {
    const OperatorTimer timer = convolutionTimer(scales2);
    const at::Tensor x = imagesOf(input), b = floatBias(bias), b2 = floatBias(bias2);
    const int64_t channels = x.size(1), height = x.size(2), width = x.size(3);
    const PackedConvolution first = packedConvolutionOf(packed, scales, b, columns, shape, relu, channels);
    const PackedConvolution second = packedConvolutionOf(packed2, scales2, b2, columns2, shape2, relu2, columns);
    const int64_t middleHeight = first.shape.outputs(0, height), middleWidth = first.shape.outputs(1, width);
    TORCH_CHECK(middleHeight > 0 && middleWidth > 0, "packed_conv2d: the input (", height, " x ", width,
                ") is smaller than the kernel");
    at::Tensor output = outputFor(x, columns2, second.shape, middleHeight, middleWidth);
    const int64_t outputHeight = output.size(2), outputWidth = output.size(3);
    const int64_t band = rowsPerBand(outputWidth);
    thread_local std::vector<float> middle;
    for (int64_t n = 0; n < x.size(0); ++n) {
        const ImageRows image{x.data_ptr<float>() + n * channels * height * width, 0, height, width, channels};
        float* out = output.data_ptr<float>() + n * outputHeight * outputWidth * columns2;
        for (int64_t row = 0; row < outputHeight; row += band) {
            const int64_t last = std::min(outputHeight, row + band);
            const auto [from, to] = second.shape.inputRows(row, last, middleHeight);
            middle.resize(static_cast<size_t>(std::max<int64_t>(0, to - from) * middleWidth * columns));
            if (to > from) {
                convolve(image, first, middleWidth, from * middleWidth, (to - from) * middleWidth, middle.data());
            }
            const ImageRows rows{middle.data(), from, middleHeight, middleWidth, columns};
            convolve(rows, second, outputWidth, row * outputWidth, (last - row) * outputWidth,
                     out + row * outputWidth * columns2);
        }
    }
    return input.dim() == 4 ? output : output.squeeze(0);
}

// Time steps [first, last) of a depthwise 1-D convolution with steps of 1: out[t][c] = bias[c] +
// sum_k taps[k][c] * in[t - padding + k][c], the input's steps `inStep` floats apart with their
// channels side by side, the output's steps `channels` apart.
struct Depthwise {
    const float* in;
    int64_t inStep, length;
    const float* taps;  // [kernel][channels]
    int64_t kernel;
    const float* bias;  // or null
    int64_t channels, padding;
    float* out;
};

__attribute__((target("avx2,fma"))) void depthwiseSteps(const Depthwise& d, int64_t first, int64_t last) {
    for (int64_t t = first; t < last; ++t) {
        float* out = d.out + t * d.channels;
        const int64_t firstTap = std::max<int64_t>(0, d.padding - t);
        const int64_t endTap = std::min(d.kernel, d.length + d.padding - t);
        int64_t c = 0;
        for (; c + 8 <= d.channels; c += 8) {
            __m256 acc = d.bias ? _mm256_loadu_ps(d.bias + c) : _mm256_setzero_ps();
            for (int64_t k = firstTap; k < endTap; ++k) {
                const float* in = d.in + (t - d.padding + k) * d.inStep + c;
                acc = _mm256_fmadd_ps(_mm256_loadu_ps(d.taps + k * d.channels + c), _mm256_loadu_ps(in), acc);
            }
            _mm256_storeu_ps(out + c, acc);
        }
        for (; c < d.channels; ++c) {
            float acc = d.bias ? d.bias[c] : 0.0f;
            for (int64_t k = firstTap; k < endTap; ++k) {
                acc = std::fma(d.taps[k * d.channels + c], d.in[(t - d.padding + k) * d.inStep + c], acc);
            }
            out[c] = acc;
        }
    }
}

// A depthwise 1-D convolution with steps of 1 over `input` ([batch][channels][time] or
// [channels][time]) as it lies where its channels lie side by side (an encoder's convolution module
// passes its time-major rows transposed, which libtorch copies before its convolution and again
// after it); `taps` [kernel][channels]. The output's channels lie side by side too.
at::Tensor depthwiseConvolution(const at::Tensor& input, const at::Tensor& taps, const c10::optional<at::Tensor>& bias,
                                int64_t padding) {
    const OperatorTimer timer(TimedOperator::depthwiseConvolution);
    TORCH_CHECK(input.dim() == 2 || input.dim() == 3, "depthwise_conv1d: the input is not one sequence or a batch of them");
    TORCH_CHECK(taps.scalar_type() == at::kFloat && taps.dim() == 2 && taps.is_contiguous() && padding >= 0,
                "depthwise_conv1d: the taps are not [kernel][channels] floats");
    const int64_t kernel = taps.size(0), channels = taps.size(1);
    at::Tensor x = (input.dim() == 3 ? input : input.unsqueeze(0)).to(at::kFloat);
    TORCH_CHECK(x.size(1) == channels, "depthwise_conv1d: the input has ", x.size(1), " channels, the taps ", channels);
    const at::Tensor b = floatBias(bias);
    TORCH_CHECK(!b.defined() || b.numel() == channels, "depthwise_conv1d: the bias has ", b.numel(), " values for ",
                channels, " channels");
    const int64_t length = x.size(2), outputs = length + 2 * padding - kernel + 1;
    TORCH_CHECK(outputs > 0, "depthwise_conv1d: the input (", length, " steps) is shorter than the kernel");
    // Time-major, each step's channels side by side: as it lies, or copied so.
    if (x.stride(1) != 1 && channels > 1) x = x.transpose(1, 2).contiguous().transpose(1, 2);
    at::Tensor output = at::empty({x.size(0), outputs, channels}, x.options());
    for (int64_t n = 0; n < x.size(0); ++n) {
        const Depthwise d{x.data_ptr<float>() + n * x.stride(0), x.stride(2), length, taps.data_ptr<float>(), kernel,
                          b.defined() ? b.data_ptr<float>() : nullptr, channels, padding,
                          output.data_ptr<float>() + n * outputs * channels};
        parallelRanges(0, outputs, 16, [&](int64_t begin, int64_t end) { depthwiseSteps(d, begin, end); });
    }
    output = output.transpose(1, 2);
    return input.dim() == 3 ? output : output.squeeze(0);
}

struct ConvolutionOperators {
    c10::Symbol single, pair, depthwise;
};

const ConvolutionOperators& convolutionOperators() {
    static const ConvolutionOperators operators = [] {
        static torch::Library library(torch::Library::FRAGMENT, "tovik", c10::nullopt, __FILE__, __LINE__);
        library.def("packed_conv2d(Tensor input, Tensor packed, Tensor? scales, Tensor? bias, int columns, int[] shape, "
                    "bool relu) -> Tensor",
                    TORCH_FN(packedConvolution));
        library.def("packed_conv2d_pair(Tensor input, Tensor packed, Tensor? scales, Tensor? bias, int columns, "
                    "int[] shape, bool relu, Tensor packed2, Tensor? scales2, Tensor? bias2, int columns2, int[] shape2, "
                    "bool relu2) -> Tensor",
                    TORCH_FN(packedConvolutionPair));
        library.def("depthwise_conv1d(Tensor input, Tensor taps, Tensor? bias, int padding) -> Tensor",
                    TORCH_FN(depthwiseConvolution));
        return ConvolutionOperators{c10::Symbol::fromQualString("tovik::packed_conv2d"),
                                    c10::Symbol::fromQualString("tovik::packed_conv2d_pair"),
                                    c10::Symbol::fromQualString("tovik::depthwise_conv1d")};
    }();
    return operators;
}

// A constant pair of a convolution's geometry (one value stands for both), each at least `least`.
std::optional<std::array<int64_t, 2>> constantPair(torch::jit::Value* value, int64_t least) {
    const std::optional<c10::IValue> constant = torch::jit::toIValue(value);
    if (!constant || !constant->isIntList()) return std::nullopt;
    const std::vector<int64_t> values = constant->toIntVector();
    if (values.empty() || values.size() > 2) return std::nullopt;
    const std::array<int64_t, 2> pair{values.front(), values.back()};
    if (pair[0] < least || pair[1] < least) return std::nullopt;
    return pair;
}

// The convolution's shape when the kernel can run it: constant geometry, its channels in one group.
std::optional<ConvolutionShape> packableShape(torch::jit::Node* node, const at::Tensor& weight) {
    const std::optional<c10::IValue> groups = torch::jit::toIValue(node->input(6));
    if (!groups || !groups->isInt() || groups->toInt() != 1) return std::nullopt;
    const auto stride = constantPair(node->input(3), 1);
    const auto padding = constantPair(node->input(4), 0);
    const auto dilation = constantPair(node->input(5), 1);
    if (!stride || !padding || !dilation) return std::nullopt;
    return ConvolutionShape{{{weight.size(2), weight.size(3)}, *stride, *padding, *dilation}};
}

// The weight [columns][channels][rows][columns of the kernel] packed as a Linear layer's over the
// patches' order: kernel points in rows then columns, all channels of each.
at::Tensor packConvolutionWeight(const at::Tensor& weight) {
    const at::Tensor ordered = weight.permute({0, 2, 3, 1}).contiguous();
    const int64_t columns = weight.size(0), depth = ordered.numel() / columns;
    at::Tensor packed = at::empty({packedLinearSize(columns, depth)}, at::kFloat);
    packLinearWeight(ordered.data_ptr<float>(), columns, depth, packed.data_ptr<float>());
    return packed;
}

// Whether the int8 kernel takes a convolution over `channels`: a product over channels, whose
// padding to the form's step adds at most a fifth to its arithmetic. An encoder's first
// subsampling convolution, over one channel, has 9 depths, and stays on the float kernel.
bool int8Takes(int64_t channels, Int8Kernel kernel) {
    return channels >= 8 && int8ConvolutionChannels(channels, kernel) * 4 <= channels * 5;
}

// The weight quantised and packed for the int8 kernel in the operators' form, and its scales.
std::pair<at::Tensor, at::Tensor> packInt8ConvolutionWeight(const at::Tensor& weight) {
    const at::Tensor ordered = weight.permute({0, 2, 3, 1}).contiguous();
    const int64_t columns = weight.size(0), channels = weight.size(1), points = weight.size(2) * weight.size(3);
    const Int8Kernel form = *operatorForms().int8;
    at::Tensor packed = at::empty({packedInt8ConvolutionSize(columns, points, channels, form)}, at::kInt);
    at::Tensor scales = at::empty({columns}, at::kFloat);
    packInt8Convolution(ordered.data_ptr<float>(), columns, points, channels, packed.data_ptr<int32_t>(),
                        scales.data_ptr<float>(), form);
    return {packed, scales};
}

// Every depthwise 1-D convolution of the graph with a constant float weight [channels][1][kernel],
// steps of 1 and constant zeros around it, to depthwise_conv1d. Returns how many.
int64_t rewriteDepthwiseConvolutions(torch::jit::Graph& graph, c10::Symbol depthwise) {
    std::vector<torch::jit::Node*> convolutions;
    collectNodes(graph.block(), c10::aten::conv1d, 7, convolutions);
    int64_t rewritten = 0;
    for (torch::jit::Node* node : convolutions) {
        const std::optional<at::Tensor> weight = constantTensor(node->input(1));
        if (!weight || !constantFloats(*weight, 3) || weight->numel() == 0 || weight->size(1) != 1) continue;
        const int64_t channels = weight->size(0);
        if (!constantBias(node->input(2), channels)) continue;
        const std::optional<c10::IValue> groups = torch::jit::toIValue(node->input(6));
        if (!groups || !groups->isInt() || groups->toInt() != channels) continue;
        const auto stride = constantPair(node->input(3), 1), dilation = constantPair(node->input(5), 1);
        const auto padding = constantPair(node->input(4), 0);
        if (!stride || !dilation || !padding || (*stride)[0] != 1 || (*dilation)[0] != 1) continue;
        const at::Tensor taps = weight->squeeze(1).t().contiguous();
        torch::jit::WithInsertPoint here(node);
        torch::jit::Node* call = graph.insertNode(graph.create(
            depthwise, {node->input(0), graph.insertConstant(taps), node->input(2), graph.insertConstant((*padding)[0])}));
        node->output()->replaceAllUsesWith(call->output());
        torch::jit::Value* stored = node->input(1);
        node->destroy();
        dropUnused(stored);
        ++rewritten;
    }
    return rewritten;
}

}  // namespace

int64_t packConvolutions(torch::jit::Module& module, bool int8) {
    if (!floatLinearSupported()) return 0;
    int8 = int8 && int8LinearKernelInstalled();
    const ConvolutionOperators& operators = convolutionOperators();
    // A weight that two functions share is packed once.
    std::map<WeightKey, at::Tensor> packedWeights;
    std::map<WeightKey, std::pair<at::Tensor, at::Tensor>> int8Weights;
    int64_t rewritten = 0;
    for (const torch::jit::Method& method : module.get_methods()) {
        const std::shared_ptr<torch::jit::Graph> graph = method.graph();
        std::vector<torch::jit::Node*> convolutions;
        collectNodes(graph->block(), c10::aten::conv2d, 7, convolutions);
        for (torch::jit::Node* node : convolutions) {
            std::optional<at::Tensor> weight = constantTensor(node->input(1));
            if (!weight || !constantFloats(*weight, 4) || weight->numel() == 0) continue;
            if (!constantBias(node->input(2), weight->size(0))) continue;
            const std::optional<ConvolutionShape> shape = packableShape(node, *weight);
            if (!shape) continue;
            at::Tensor packed, scales;
            if (int8 && int8Takes(weight->size(1), *operatorForms().int8)) {
                std::pair<at::Tensor, at::Tensor>& made = int8Weights[keyOf(*weight)];
                if (!made.first.defined()) made = packInt8ConvolutionWeight(*weight);
                std::tie(packed, scales) = made;
            } else {
                at::Tensor& made = packedWeights[keyOf(*weight)];
                if (!made.defined()) made = packConvolutionWeight(*weight);
                packed = made;
            }
            // A ReLU that alone takes the output goes in (in place or not: nothing else sees the output).
            torch::jit::Node* relu = nullptr;
            if (node->output()->uses().size() == 1) {
                torch::jit::Node* user = node->output()->uses().front().user;
                if (user->kind() == c10::aten::relu || user->kind() == c10::aten::relu_) relu = user;
            }
            torch::jit::WithInsertPoint here(node);
            torch::jit::Node* call = graph->insertNode(graph->create(
                operators.single, {node->input(0), graph->insertConstant(packed),
                                   scales.defined() ? graph->insertConstant(scales) : graph->insertConstant(c10::IValue()),
                                   node->input(2),
                                   graph->insertConstant(weight->size(0)), graph->insertConstant(shape->values()),
                                   graph->insertConstant(relu != nullptr)}));
            // The output keeps the operator's own type, a tensor of any layout: what the graph
            // recorded of the convolution's output would not hold of one laid out channels last.
            torch::jit::Node* last = relu ? relu : node;
            last->output()->replaceAllUsesWith(call->output());
            torch::jit::Value* stored = node->input(1);
            if (relu) relu->destroy();
            node->destroy();
            dropUnused(stored);
            weight.reset();
            ++rewritten;
        }

        // A convolution whose output only the next one takes goes into a pair with it; in a chain,
        // the first two.
        std::vector<torch::jit::Node*> singles;
        collectNodes(graph->block(), operators.single, 7, singles);
        for (torch::jit::Node* node : singles) {
            torch::jit::Node* before = node->input(0)->node();
            if (before->kind() != operators.single || node->input(0)->uses().size() != 1) continue;
            std::vector<torch::jit::Value*> inputs(before->inputs().begin(), before->inputs().end());
            inputs.insert(inputs.end(), node->inputs().begin() + 1, node->inputs().end());
            torch::jit::WithInsertPoint here(node);
            torch::jit::Node* call = graph->insertNode(graph->create(operators.pair, inputs));
            call->output()->copyMetadata(node->output());
            node->output()->replaceAllUsesWith(call->output());
            node->destroy();
            before->destroy();
        }
        rewritten += rewriteDepthwiseConvolutions(*graph, operators.depthwise);
        torch::jit::EliminateDeadCode(graph);
    }
    return rewritten;
}

}  // namespace tovik
