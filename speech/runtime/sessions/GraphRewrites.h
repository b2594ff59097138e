// Helpers of the passes that rewrite a frozen graph's layers to run on our kernels.
#pragma once

// ivalue.h comes before any other libtorch header (see Int8Linear.cpp).
#include <ATen/core/ivalue.h>
#include <ATen/core/Tensor.h>
#include <ATen/ATen.h>
#include <torch/csrc/jit/ir/constants.h>
#include <torch/csrc/jit/ir/ir.h>

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace tovik {

// A rewritten Linear layer's call: `input` as floats in rows of its last dimension (the depth),
// the bias (none, or one value for each of `columns` outputs) and the output, `input`'s shape with
// `columns` in place of the depth, that `product` fills from the rows. `layer` names the layer in
// the runtime's messages.
template <typename Product>
at::Tensor linearOutput(const char* layer, const at::Tensor& input, int64_t columns,
                        const c10::optional<at::Tensor>& bias, const Product& product) {
    TORCH_CHECK(input.dim() >= 1, layer, ": the input has no dimension");
    const at::Tensor x = input.to(at::kFloat).contiguous();
    at::Tensor b;
    if (bias && bias->defined()) b = bias->to(at::kFloat).contiguous();
    TORCH_CHECK(!b.defined() || b.numel() == columns, layer, ": the bias has ", b.numel(), " values for ", columns,
                " outputs");
    std::vector<int64_t> shape(x.sizes().begin(), x.sizes().end());
    int64_t rows = 1;
    for (size_t i = 0; i + 1 < shape.size(); ++i) rows *= shape[i];
    shape.back() = columns;
    at::Tensor output = at::empty(shape, x.options());
    product(x.data_ptr<float>(), rows, x.size(-1),
            b.defined() ? std::span<const float>(b.data_ptr<float>(), static_cast<size_t>(columns))
                        : std::span<const float>(),
            output.data_ptr<float>());
    return output;
}

// Every node of `kind` with `inputs` inputs in the block and the blocks inside it.
inline void collectNodes(torch::jit::Block* block, c10::Symbol kind, size_t inputs,
                         std::vector<torch::jit::Node*>& found) {
    for (torch::jit::Node* node : block->nodes()) {
        if (node->kind() == kind && node->inputs().size() == inputs) found.push_back(node);
        for (torch::jit::Block* inner : node->blocks()) collectNodes(inner, kind, inputs, found);
    }
}

// Removes a stored weight once nothing uses it any more.
inline void dropUnused(torch::jit::Value* stored) {
    if (stored->uses().empty() && stored->node()->kind() == c10::prim::Constant) stored->node()->destroy();
}

// Every SiLU that alone takes the output of a `layer` node goes into it: both become one node of
// `layerWithSilu`, over the layer's inputs. So too where the output goes to the SiLU through a cast
// to the type of the layer's own input (as libtorch's quantised Linear layers give it), which is
// float for our layers: the cast then takes the fused node's output.
inline void fuseSilus(torch::jit::Graph& graph, c10::Symbol layer, c10::Symbol layerWithSilu) {
    // The node that alone takes `value`.
    auto soleUser = [](torch::jit::Value* value) {
        return value->uses().size() == 1 ? value->uses().front().user : nullptr;
    };
    std::vector<torch::jit::Node*> silus;
    collectNodes(graph.block(), c10::aten::silu, 1, silus);
    for (torch::jit::Node* node : silus) {
        torch::jit::Node* producer = node->input(0)->node();
        torch::jit::Node* cast = nullptr;
        if (producer->kind() == c10::aten::to && producer->inputs().size() >= 2) {
            cast = producer;
            producer = cast->input(0)->node();
            torch::jit::Node* type = cast->input(1)->node();
            if (producer->kind() != layer || type->kind() != c10::prim::dtype ||
                type->input(0) != producer->input(0) || soleUser(producer->output()) != cast) {
                continue;
            }
        }
        if (producer->kind() != layer || soleUser(node->input(0)) != node) continue;
        torch::jit::WithInsertPoint here(producer);
        torch::jit::Node* call = graph.insertNode(graph.create(layerWithSilu, producer->inputs()));
        call->output()->copyMetadata(producer->output());
        if (cast) {
            cast->replaceInput(0, call->output());
            node->output()->replaceAllUsesWith(cast->output());
        } else {
            node->output()->replaceAllUsesWith(call->output());
        }
        node->destroy();
        producer->destroy();
    }
}

// A constant float tensor of `dims` dimensions on the processor, as our kernels read it.
inline bool constantFloats(const at::Tensor& t, int64_t dims) {
    return t.defined() && t.scalar_type() == at::kFloat && t.dim() == dims && t.device().is_cpu() && !t.is_mkldnn();
}

inline std::optional<at::Tensor> constantTensor(torch::jit::Value* value) {
    const std::optional<c10::IValue> constant = torch::jit::toIValue(value);
    if (!constant || !constant->isTensor()) return std::nullopt;
    return constant->toTensor();
}

// A layer's bias of `size` values when the kernel takes it: a constant vector, or none (an
// undefined tensor).
inline std::optional<at::Tensor> constantBias(torch::jit::Value* value, int64_t size) {
    const std::optional<c10::IValue> constant = torch::jit::toIValue(value);
    if (!constant || !(constant->isNone() || constant->isTensor())) return std::nullopt;
    if (constant->isNone() || !constant->toTensor().defined()) return at::Tensor();
    const at::Tensor bias = constant->toTensor();
    if (!constantFloats(bias, 1) || bias.size(0) != size) return std::nullopt;
    return bias;
}

// Which stored weight a tensor is: functions of one frozen module hold the same weight as tensors
// of their own over the same values.
using WeightKey = std::tuple<const void*, std::vector<int64_t>, std::vector<int64_t>>;

inline WeightKey keyOf(const at::Tensor& weight) {
    return {weight.data_ptr(), weight.sizes().vec(), weight.strides().vec()};
}

}  // namespace tovik
