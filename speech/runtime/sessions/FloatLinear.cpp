#include "speech/runtime/sessions/FloatLinear.h"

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

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace tovik {

namespace {

// The float form our operators run; the binding is used only where there is one.
FloatKernel floatForm() { return *operatorForms().floating; }

at::Tensor packedLinearThrough(const at::Tensor& input, const at::Tensor& packed, const c10::optional<at::Tensor>& bias,
                               int64_t columns, LinearActivation activation) {
    const OperatorTimer timer(TimedOperator::floatLinear, floatForm());
    const int64_t depth = input.dim() >= 1 ? input.size(-1) : 0;
    TORCH_CHECK(packed.scalar_type() == at::kFloat && packed.is_contiguous() &&
                    packed.numel() == packedLinearSize(columns, depth),
                "packed_linear: the packed weight does not take ", depth, " inputs to ", columns, " outputs");
    return linearOutput("packed_linear", input, columns, bias,
                        [&](const float* x, int64_t rows, int64_t d, std::span<const float> b, float* output) {
                            floatLinear(x, rows, d, packed.data_ptr<float>(), columns, b, output, floatForm(), activation,
                                        parallelRanges);
                        });
}

at::Tensor packedLinear(const at::Tensor& input, const at::Tensor& packed, const c10::optional<at::Tensor>& bias,
                        int64_t columns) {
    return packedLinearThrough(input, packed, bias, columns, LinearActivation::none);
}

at::Tensor packedLinearSilu(const at::Tensor& input, const at::Tensor& packed, const c10::optional<at::Tensor>& bias,
                            int64_t columns) {
    return packedLinearThrough(input, packed, bias, columns, LinearActivation::silu);
}

// An LSTM cell over one packed weight: its input and its state side by side, against the input and
// the recurrent weights side by side, so that one product gives the four gates; from the gates on,
// it computes as libtorch's cell does.
std::tuple<at::Tensor, at::Tensor> packedLstmCell(const at::Tensor& input, const at::Tensor& hx, const at::Tensor& cx,
                                                  const at::Tensor& packed, const at::Tensor& bias, int64_t hidden) {
    TORCH_CHECK(input.dim() == 2 && hx.dim() == 2 && cx.dim() == 2 && hx.size(0) == input.size(0) &&
                    cx.sizes() == hx.sizes() && hx.size(1) == hidden,
                "packed_lstm_cell: the input and the state are not rows of one batch with ", hidden, " hidden values");
    const at::Tensor gates =
        packedLinear(at::cat({input.to(at::kFloat), hx.to(at::kFloat)}, 1), packed, bias, 4 * hidden);
    const std::vector<at::Tensor> chunked = gates.unsafe_chunk(4, 1);
    const at::Tensor ingate = chunked[0].sigmoid_();
    const at::Tensor forgetgate = chunked[1].sigmoid_();
    const at::Tensor cellgate = chunked[2].tanh_();
    const at::Tensor outgate = chunked[3].sigmoid_();
    at::Tensor cy = (forgetgate * cx.to(at::kFloat)).add_(ingate * cellgate);
    at::Tensor hy = outgate * cy.tanh();
    return {std::move(hy), std::move(cy)};
}

struct PackedOperators {
    c10::Symbol linear;
    c10::Symbol linearSilu;
    c10::Symbol lstmCell;
};

const PackedOperators& packedOperators() {
    static const PackedOperators operators = [] {
        static torch::Library library(torch::Library::DEF, "tovik", c10::nullopt, __FILE__, __LINE__);
        library.def("packed_linear(Tensor input, Tensor packed, Tensor? bias, int columns) -> Tensor",
                    TORCH_FN(packedLinear));
        library.def("packed_linear_silu(Tensor input, Tensor packed, Tensor? bias, int columns) -> Tensor",
                    TORCH_FN(packedLinearSilu));
        library.def("packed_lstm_cell(Tensor input, Tensor hx, Tensor cx, Tensor packed, Tensor bias, int hidden) -> "
                    "(Tensor, Tensor)",
                    TORCH_FN(packedLstmCell));
        return PackedOperators{c10::Symbol::fromQualString("tovik::packed_linear"),
                               c10::Symbol::fromQualString("tovik::packed_linear_silu"),
                               c10::Symbol::fromQualString("tovik::packed_lstm_cell")};
    }();
    return operators;
}

// The layer's weight and bias when both are constants the kernel takes.
std::optional<at::Tensor> packableWeight(torch::jit::Node* node) {
    const std::optional<at::Tensor> weight = constantTensor(node->input(1));
    if (!weight || !constantFloats(*weight, 2) || weight->size(0) == 0) return std::nullopt;
    if (!constantBias(node->input(2), weight->size(0))) return std::nullopt;
    return weight;
}

// The weight packed for the kernel. One that nothing else holds (its one use is the layer, its
// only holders the graph's constant and the caller, its storage its own) is packed in its own
// storage through a copy of the layer, so that preparing a graph needs no memory beyond one layer:
// weights freed one by one leave holes that later layers' packed weights would not fit exactly.
at::Tensor packedWeightFor(const at::Tensor& weight, bool soleUse) {
    const int64_t columns = weight.size(0), depth = weight.size(1);
    const int64_t size = packedLinearSize(columns, depth);
    const bool ownStorage = soleUse && weight.use_count() == 2 && weight.storage().use_count() == 1 &&
                            weight.is_contiguous() && weight.storage_offset() == 0 && size == weight.numel();
    if (!ownStorage) {
        at::Tensor packed = at::empty({size}, at::kFloat);
        packLinearWeight(weight.contiguous().data_ptr<float>(), columns, depth, packed.data_ptr<float>());
        return packed;
    }
    float* values = weight.data_ptr<float>();
    const std::vector<float> stored(values, values + size);
    packLinearWeight(stored.data(), columns, depth, values);
    return weight.view({size});
}

// An LSTM cell's stored weights (a bias may be undefined).
struct CellWeights {
    at::Tensor inputWeight, stateWeight, inputBias, stateBias;
    int64_t hidden = 0;
};

// The cell's weights packed for the kernel as one layer of 4 x hidden gates over the input and
// the state side by side, and its two biases summed.
struct PackedCell {
    at::Tensor packed, bias;
    int64_t hidden = 0;
};

// The cell's weights when the kernel can take them: constants, its state a list of the hidden
// and the cell values built for this call alone.
std::optional<CellWeights> packableCell(torch::jit::Node* node) {
    torch::jit::Node* state = node->input(1)->node();
    if (state->kind() != c10::prim::ListConstruct || state->inputs().size() != 2 ||
        node->input(1)->uses().size() != 1) {
        return std::nullopt;
    }
    CellWeights cell;
    const std::optional<at::Tensor> inputWeight = constantTensor(node->input(2));
    const std::optional<at::Tensor> stateWeight = constantTensor(node->input(3));
    if (!inputWeight || !stateWeight || !constantFloats(*inputWeight, 2) || !constantFloats(*stateWeight, 2)) {
        return std::nullopt;
    }
    cell.hidden = stateWeight->size(1);
    const int64_t gates = 4 * cell.hidden;
    if (cell.hidden == 0 || inputWeight->size(0) != gates || stateWeight->size(0) != gates) return std::nullopt;
    const std::optional<at::Tensor> inputBias = constantBias(node->input(4), gates);
    const std::optional<at::Tensor> stateBias = constantBias(node->input(5), gates);
    if (!inputBias || !stateBias) return std::nullopt;
    cell.inputBias = *inputBias;
    cell.stateBias = *stateBias;
    cell.inputWeight = *inputWeight;
    cell.stateWeight = *stateWeight;
    return cell;
}

PackedCell packCell(const CellWeights& found) {
    PackedCell cell;
    cell.hidden = found.hidden;
    const int64_t gates = 4 * found.hidden;
    const at::Tensor joined = at::cat({found.inputWeight, found.stateWeight}, 1).contiguous();
    cell.packed = at::empty({packedLinearSize(gates, joined.size(1))}, at::kFloat);
    packLinearWeight(joined.data_ptr<float>(), gates, joined.size(1), cell.packed.data_ptr<float>());
    cell.bias = at::zeros({gates}, at::kFloat);
    for (const at::Tensor& bias : {found.inputBias, found.stateBias}) {
        if (bias.defined()) cell.bias.add_(bias);
    }
    return cell;
}

}  // namespace

bool floatLinearSupported() { return operatorForms().floating.has_value(); }

int64_t packLinearLayers(torch::jit::Module& module) {
    if (!floatLinearSupported()) return 0;
    const PackedOperators& operators = packedOperators();
    // A weight that two functions share is packed once.
    std::map<WeightKey, at::Tensor> packedWeights;
    std::map<std::pair<WeightKey, WeightKey>, PackedCell> packedCells;
    int64_t rewritten = 0;
    for (const torch::jit::Method& method : module.get_methods()) {
        const std::shared_ptr<torch::jit::Graph> graph = method.graph();
        std::vector<torch::jit::Node*> linears;
        collectNodes(graph->block(), c10::aten::linear, 3, linears);
        for (torch::jit::Node* node : linears) {
            std::optional<at::Tensor> weight = packableWeight(node);
            if (!weight) continue;
            const int64_t columns = weight->size(0);
            at::Tensor& packed = packedWeights[keyOf(*weight)];
            if (!packed.defined()) packed = packedWeightFor(*weight, node->input(1)->uses().size() == 1);
            torch::jit::WithInsertPoint here(node);
            torch::jit::Value* packedValue = graph->insertConstant(packed);
            torch::jit::Value* columnsValue = graph->insertConstant(columns);
            torch::jit::Node* call = graph->insertNode(
                graph->create(operators.linear, {node->input(0), packedValue, node->input(2), columnsValue}));
            call->output()->copyMetadata(node->output());
            node->output()->replaceAllUsesWith(call->output());
            torch::jit::Value* stored = node->input(1);
            node->destroy();
            // The stored weight goes now rather than after the last layer, so that preparing
            // holds a second copy of one layer's weight at most.
            dropUnused(stored);
            weight.reset();
            ++rewritten;
        }

        fuseSilus(*graph, operators.linear, operators.linearSilu);

        std::vector<torch::jit::Node*> cells;
        collectNodes(graph->block(), c10::aten::lstm_cell, 6, cells);
        for (torch::jit::Node* node : cells) {
            const std::optional<CellWeights> found = packableCell(node);
            if (!found) continue;
            PackedCell& cell = packedCells[{keyOf(found->inputWeight), keyOf(found->stateWeight)}];
            if (!cell.packed.defined()) cell = packCell(*found);
            torch::jit::Node* state = node->input(1)->node();
            torch::jit::WithInsertPoint here(node);
            torch::jit::Value* packedValue = graph->insertConstant(cell.packed);
            torch::jit::Value* biasValue = graph->insertConstant(cell.bias);
            torch::jit::Value* hiddenValue = graph->insertConstant(cell.hidden);
            torch::jit::Node* call = graph->insertNode(graph->create(
                operators.lstmCell,
                {node->input(0), state->input(0), state->input(1), packedValue, biasValue, hiddenValue}, 2));
            for (size_t i = 0; i < 2; ++i) {
                call->output(i)->copyMetadata(node->output(i));
                node->output(i)->replaceAllUsesWith(call->output(i));
            }
            // Two missing biases may be one constant.
            std::set<torch::jit::Value*> stored(node->inputs().begin() + 2, node->inputs().end());
            node->destroy();
            for (torch::jit::Value* value : stored) dropUnused(value);
            ++rewritten;
        }
        torch::jit::EliminateDeadCode(graph);
    }
    return rewritten;
}

}  // namespace tovik
