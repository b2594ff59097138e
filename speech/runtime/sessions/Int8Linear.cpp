/*
 * Runs dynamically quantised Linear layers on our int8 kernel in two ways. Once installed,
 * linearDynamic answers quantized::linear_dynamic on the CPU and unpacks libtorch's parameters on
 * every call. packInt8LinearLayers, which does nothing before that installation, goes further: it
 * replaces such nodes in a module's graphs with our own operators, whose weight is a constant
 * packed beforehand. Both read the form from operatorForms(), so it has to be chosen before
 * packing and stay the same while the graphs run. A weight the kernel does not take is computed in
 * float on the first way and keeps its node on the second.
 */
#include "speech/runtime/sessions/Int8Linear.h"

#include "speech/runtime/sessions/GraphRewrites.h"
#include "speech/runtime/sessions/IntraOpParallel.h"
#include "speech/runtime/sessions/OperatorForms.h"
#include "speech/runtime/sessions/OperatorTimers.h"

// ivalue.h comes before any other libtorch header: several of them use std::vector<IValue> while
// IValue is still only declared, which clang (unlike gcc) rejects in C++20, where vector's
// members are constexpr and so instantiated where they are used.
#include <ATen/core/ivalue.h>
#include <ATen/ATen.h>
#include <ATen/native/quantized/PackedParams.h>
#include <c10/util/Exception.h>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/ir/constants.h>
#include <torch/csrc/jit/ir/ir.h>
#include <torch/csrc/jit/passes/dead_code_elimination.h>
#include <torch/library.h>

#include <atomic>
#include <map>
#include <optional>
#include <vector>

namespace tovik {

namespace {

// The int8 form our operators run; the binding is used only where there is one.
Int8Kernel int8Form() { return *operatorForms().int8; }

// Dequantises the whole weight on each call. Mismatched shapes end here too, so that at::linear
// raises the error for them.
at::Tensor floatFallback(const at::Tensor& input, const at::Tensor& weight, const c10::optional<at::Tensor>& bias) {
    return at::linear(input.to(at::kFloat), weight.dequantize(), bias);
}

// The scale of each of the weight's columns when the kernel takes the weight: int8 rows of a
// matrix, scaled per tensor or per row, with no zero point.
std::optional<std::vector<float>> kernelScales(const at::Tensor& weight) {
    if (weight.scalar_type() != at::kQInt8 || weight.dim() != 2) return std::nullopt;
    // Each row of the stored matrix makes one output, so size(0) counts the outputs, called
    // columns here, and size(1) is the depth of an input row.
    const int64_t columns = weight.size(0);
    switch (weight.qscheme()) {
    case at::kPerTensorAffine:
    case at::kPerTensorSymmetric:
        // The kernel is handed scales but no zero points, so a weight with an offset would come
        // out wrong.
        if (weight.q_zero_point() != 0) return std::nullopt;
        return std::vector<float>(static_cast<size_t>(columns), static_cast<float>(weight.q_scale()));
    case at::kPerChannelAffine:
    case at::kPerChannelSymmetric: {
        // With another axis the scales would belong to the inputs, and one factor per output could
        // not stand for them.
        if (weight.q_per_channel_axis() != 0 || at::any(weight.q_per_channel_zero_points() != 0).item<bool>()) {
            return std::nullopt;
        }
        // Converted first because data_ptr<float> rejects any other dtype, and contiguous because
        // the copy reads `columns` floats in a row.
        const at::Tensor perChannel = weight.q_per_channel_scales().to(at::kFloat).contiguous();
        return std::vector<float>(perChannel.data_ptr<float>(), perChannel.data_ptr<float>() + columns);
    }
    default: return std::nullopt;
    }
}

// libtorch's quantized::linear_dynamic on our kernel. The reduce_range flag asks for 7-bit
// activations over the whole input, which guard libtorch's 16-bit intermediate sums against
// saturation; our forms choose their own: the AVX2 form 7 bits over each row's blocks of depths, the
// VNNI form, which adds in 32 bits, all 8.
at::Tensor linearDynamic(at::Tensor input, const c10::intrusive_ptr<LinearPackedParamsBase>& packed,
                         bool /*reduceRange*/) {
    // Started before the checks, so a call that ends in floatFallback is also counted under the
    // int8 form.
    const OperatorTimer timer(TimedOperator::int8Linear, int8Form());
    auto [weight, bias] = packed->unpack();
    const std::optional<std::vector<float>> scales = kernelScales(weight);
    // The dim() test precedes size(-1), which throws on a tensor without dimensions. A weight of 8
    // by 16 takes an input of [2, 5, 16]; one of [2, 5, 12] goes to the fallback.
    if (!scales || input.dim() < 1 || input.size(-1) != weight.size(1)) return floatFallback(input, weight, bias);
    const at::Tensor w = weight.contiguous();
    const int64_t columns = w.size(0);
    return linearOutput("int8 linear", input, columns, bias, [&](const float* x, int64_t rows, int64_t depth,
                                                  std::span<const float> b, float* output) {
        int8Linear(x, rows, depth, reinterpret_cast<const int8_t*>(w.data_ptr<c10::qint8>()), columns, *scales, b,
                   output, int8Form(), parallelRanges);
    });
}

// A layer rewritten to run on a weight packed once (packInt8LinearLayers), its outputs through
// SiLU or not.
at::Tensor packedInt8LinearThrough(const at::Tensor& input, const at::Tensor& packed, const at::Tensor& scales,
                                   const c10::optional<at::Tensor>& bias, int64_t columns, bool silu) {
    const OperatorTimer timer(TimedOperator::int8Linear, int8Form());
    // An input without dimensions counts as depth 0, leaving the refusal to the checks and not to
    // size(-1).
    const int64_t depth = input.dim() >= 1 ? input.size(-1) : 0;
    // The packed weight is a flat int32 buffer that records neither its depth nor its form, so its
    // length is compared with what the current form needs. The kernel gets only a raw pointer.
    TORCH_CHECK(packed.scalar_type() == at::kInt && packed.is_contiguous() &&
                    packed.numel() == packedInt8Size(columns, depth, int8Form()),
                "packed_int8_linear: the packed weight does not take ", depth, " inputs to ", columns, " outputs");
    TORCH_CHECK(scales.scalar_type() == at::kFloat && scales.is_contiguous() && scales.numel() == columns,
                "packed_int8_linear: ", scales.numel(), " scales for ", columns, " outputs");
    return linearOutput("packed_int8_linear", input, columns, bias, [&](const float* x, int64_t rows, int64_t d, std::span<const float> b,
                                                  float* output) {
        int8LinearPacked(x, rows, d, packed.data_ptr<int32_t>(), columns,
                         std::span<const float>(scales.data_ptr<float>(), static_cast<size_t>(columns)), b, output,
                         silu, int8Form(), parallelRanges);
    });
}

// Whether SiLU follows is settled by which operator a node names, not by an argument, so each
// schema has its own function.
at::Tensor packedInt8Linear(const at::Tensor& input, const at::Tensor& packed, const at::Tensor& scales,
                            const c10::optional<at::Tensor>& bias, int64_t columns) {
    return packedInt8LinearThrough(input, packed, scales, bias, columns, false);
}

at::Tensor packedInt8LinearSilu(const at::Tensor& input, const at::Tensor& packed, const at::Tensor& scales,
                                const c10::optional<at::Tensor>& bias, int64_t columns) {
    return packedInt8LinearThrough(input, packed, scales, bias, columns, true);
}

struct PackedInt8Operators {
    c10::Symbol linear, linearSilu;
};

// The first call registers both operators, so their schemas exist before packInt8LinearLayers
// creates a node from a symbol.
const PackedInt8Operators& packedInt8Operators() {
    static const PackedInt8Operators operators = [] {
        // Static because destroying a Library withdraws its registrations.
        static torch::Library library(torch::Library::FRAGMENT, "tovik", c10::nullopt, __FILE__, __LINE__);
        library.def("packed_int8_linear(Tensor input, Tensor packed, Tensor scales, Tensor? bias, int columns) -> Tensor",
                    TORCH_FN(packedInt8Linear));
        library.def(
            "packed_int8_linear_silu(Tensor input, Tensor packed, Tensor scales, Tensor? bias, int columns) -> Tensor",
            TORCH_FN(packedInt8LinearSilu));
        return PackedInt8Operators{c10::Symbol::fromQualString("tovik::packed_int8_linear"),
                                   c10::Symbol::fromQualString("tovik::packed_int8_linear_silu")};
    }();
    return operators;
}

// A layer's weight packed for the kernel, its scales and its bias.
struct PackedLayer {
    // `bias` stays undefined for a layer without one, and the graph then gets None.
    at::Tensor packed, scales, bias;
    int64_t columns = 0;
};

// Does ahead of time the unpacking and checking that linearDynamic repeats on each call. An empty
// result tells the caller to leave the node alone.
std::optional<PackedLayer> packLayer(LinearPackedParamsBase& params) {
    auto [weight, bias] = params.unpack();
    const std::optional<std::vector<float>> scales = kernelScales(weight);
    if (!scales || weight.size(1) == 0) return std::nullopt;
    PackedLayer layer;
    layer.columns = weight.size(0);
    const int64_t depth = weight.size(1);
    const at::Tensor w = weight.contiguous();
    // Sized and filled for the same form; packedInt8LinearThrough checks this length again when it
    // runs.
    layer.packed = at::empty({packedInt8Size(layer.columns, depth, int8Form())}, at::kInt);
    packInt8Weight(reinterpret_cast<const int8_t*>(w.data_ptr<c10::qint8>()), layer.columns, depth,
                   layer.packed.data_ptr<int32_t>(), int8Form());
    layer.scales = at::tensor(*scales, at::kFloat);
    // Detached because a tensor that requires grad cannot become a graph constant.
    if (bias && bias->defined()) layer.bias = bias->detach().to(at::kFloat).contiguous();
    return layer;
}

class Quiet : public c10::WarningHandler {
public:
    void process(const c10::SourceLocation&, const std::string&, const bool) override {}
};

}  // namespace

// Asked before linearDynamic is registered, because int8Form() dereferences the optional without a
// check.
bool int8LinearSupported() { return operatorForms().int8.has_value(); }

// An empty optional compares unequal, so having no int8 form gives false.
bool int8ProductsAddInFullWidth() { return operatorForms().int8 == Int8Kernel::avx512vnni; }

namespace {
// Kept apart from the static in installInt8LinearKernel so that asking does not install.
std::atomic<bool> kernelInstalled{false};
}  // namespace

// The first call settles the answer for the process, even when it is false, so chooseOperatorForms
// has to come before it.
bool installInt8LinearKernel() {
    static const bool installed = [] {
        if (!int8LinearSupported()) return false;
        // libtorch says it replaces its own kernel; that is the point, so it goes unsaid.
        Quiet quiet;
        // Declared after `quiet`, so the former handler is back before `quiet` is destroyed.
        c10::Warning::WarningHandlerGuard guard(&quiet);
        static torch::Library library(torch::Library::IMPL, "quantized", c10::DispatchKey::CPU, __FILE__, __LINE__);
        library.impl("linear_dynamic", TORCH_FN(linearDynamic));
        kernelInstalled = true;
        return true;
    }();
    return installed;
}

bool int8LinearKernelInstalled() { return kernelInstalled; }

int64_t packInt8LinearLayers(torch::jit::Module& module) {
    if (!int8LinearKernelInstalled()) return 0;
    static const c10::Symbol linearDynamicSymbol = c10::Symbol::fromQualString("quantized::linear_dynamic");
    const PackedInt8Operators& operators = packedInt8Operators();
    // Functions of one frozen module share a layer's parameters: each is packed once.
    std::map<const void*, std::optional<PackedLayer>> packedLayers;
    int64_t rewritten = 0;
    for (const torch::jit::Method& method : module.get_methods()) {
        const std::shared_ptr<torch::jit::Graph> graph = method.graph();
        std::vector<torch::jit::Node*> linears;
        // Gathered before any edit, since the loop destroys nodes and would upset a walk over the
        // block.
        collectNodes(graph->block(), linearDynamicSymbol, 3, linears);
        for (torch::jit::Node* node : linears) {
            // toIValue yields a value only for a constant, which freezing makes of the parameters;
            // other nodes stay as they are.
            const std::optional<c10::IValue> params = torch::jit::toIValue(node->input(1));
            if (!params || !params->isObject()) continue;
            c10::intrusive_ptr<LinearPackedParamsBase> layerParams;
            try {
                layerParams = params->toCustomClass<LinearPackedParamsBase>();
            } catch (const c10::Error&) {
                continue;
            }
            // Keyed by the parameters' address. A refusal is stored too, so an unsuitable weight
            // is not unpacked again for the next node that uses it.
            auto [found, added] = packedLayers.try_emplace(layerParams.get());
            if (added) found->second = packLayer(*layerParams);
            if (!found->second) continue;
            const PackedLayer& layer = *found->second;
            // Inserting before the old node puts the new call after its input's definition and
            // ahead of every use of its output.
            torch::jit::WithInsertPoint here(node);
            torch::jit::Value* packedValue = graph->insertConstant(layer.packed);
            torch::jit::Value* scalesValue = graph->insertConstant(layer.scales);
            torch::jit::Value* biasValue =
                layer.bias.defined() ? graph->insertConstant(layer.bias) : graph->insertConstant(c10::IValue());
            torch::jit::Value* columnsValue = graph->insertConstant(layer.columns);
            torch::jit::Node* call = graph->insertNode(
                graph->create(operators.linear, {node->input(0), packedValue, scalesValue, biasValue, columnsValue}));
            call->output()->copyMetadata(node->output());
            // Uses move first, because a node whose output is still used cannot be destroyed.
            // `stored` is read before destroy() takes the input list away, and dropped once this
            // use is gone.
            node->output()->replaceAllUsesWith(call->output());
            torch::jit::Value* stored = node->input(1);
            node->destroy();
            dropUnused(stored);
            // Counts nodes: one layer called from two methods adds 2, though it was packed once.
            ++rewritten;
        }
        // Runs after the loop because it looks for the operators just inserted. Dead code
        // elimination then clears constants left without a use, such as the old reduce_range
        // flags.
        fuseSilus(*graph, operators.linear, operators.linearSilu);
        torch::jit::EliminateDeadCode(graph);
    }
    return rewritten;
}

}  // namespace tovik
