#include "speech/runtime/sessions/BoundedAttention.h"
#include "speech/runtime/sessions/OperatorTimers.h"

#include "speech/runtime/kernels/AttentionKernels.h"
#include "speech/runtime/sessions/GraphRewrites.h"
#include "speech/runtime/sessions/IntraOpParallel.h"
#include "speech/runtime/sessions/OperatorForms.h"

#include <ATen/ATen.h>
#include <ATen/ops/_transformer_encoder_layer_fwd_native.h>
#include <c10/util/Exception.h>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/passes/dead_code_elimination.h>
#include <torch/library.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <vector>

namespace tovik {

namespace {

class ReplacementUnsaid : public c10::WarningHandler {
public:
    void process(const c10::SourceLocation&, const std::string&, const bool) override {}
};

// The attention of the fused layer, q, k and v as its own bias and scaling makes them, one head's
// scores a block of rows at a time.
at::Tensor boundedAttention(const at::Tensor& x, int64_t embedDim, int64_t heads, const at::Tensor& qkvWeight,
                            const at::Tensor& qkvBias, const at::Tensor& projectionWeight,
                            const at::Tensor& projectionBias, int64_t rowsPerBlock) {
    const OperatorTimer timer(TimedOperator::attention);
    const int64_t batch = x.size(0), frames = x.size(1), width = embedDim / heads;
    at::Tensor qkv = at::matmul(x, qkvWeight.t());
    if (const std::optional<FloatKernel> form = operatorForms().floating) {
        // Our kernel takes its blocks of query rows within the core's cache whatever the bound,
        // with the bias and the scaling on its way in and each head's context written where the
        // projection reads it.
        qkv = qkv.contiguous();
        const at::Tensor bias = qkvBias.to(at::kFloat).contiguous();
        at::Tensor context = at::empty({batch, frames, embedDim}, qkv.options());
        const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(width)));
        for (int64_t b = 0; b < batch; ++b) {
            selfAttention(qkv[b].data_ptr<float>(), frames, heads, width, bias.data_ptr<float>(), scale, nullptr,
                          context[b].data_ptr<float>(), *form, parallelRanges);
        }
        qkv = at::Tensor();
        return at::linear(context.view({batch * frames, embedDim}), projectionWeight, projectionBias)
            .view({batch, frames, -1});
    }
    // q scaled by 1 / sqrt(width), each [batch][heads][frames][width].
    auto [q, k, v] = at::_transform_bias_rescale_qkv(qkv, qkvBias, heads);
    qkv = at::Tensor();
    const at::Tensor queries = q.view({batch * heads, frames, width});
    const at::Tensor keys = k.view({batch * heads, frames, width});
    const at::Tensor values = v.view({batch * heads, frames, width});
    // The products go where the queries were, as the fused layer reuses them: each block of rows
    // is read before it is written.
    at::Tensor context = queries;
    for (int64_t head = 0; head < batch * heads; ++head) {
        const at::Tensor keysT = keys[head].t();
        for (int64_t first = 0; first < frames; first += rowsPerBlock) {
            const int64_t rows = std::min(rowsPerBlock, frames - first);
            at::Tensor scores = at::mm(queries[head].narrow(0, first, rows), keysT);
            at::_softmax_out(scores, scores, 1, false);
            at::Tensor into = context[head].narrow(0, first, rows);
            at::mm_out(into, scores, values[head]);
        }
    }
    // [batch][heads][frames][width] to [batch][frames][heads * width], then the projection.
    const at::Tensor joined = q.permute({0, 2, 1, 3}).contiguous().view({batch * frames, embedDim});
    return at::linear(joined, projectionWeight, projectionBias).view({batch, frames, -1});
}

at::Tensor feedForward(const at::Tensor& x, const at::Tensor& weight1, const at::Tensor& bias1,
                       const at::Tensor& weight2, const at::Tensor& bias2, bool gelu) {
    const at::Tensor rows = x.view({x.size(0) * x.size(1), x.size(2)});
    const at::Tensor hidden = at::_addmm_activation(bias1, rows, weight1.t(), 1, 1, gelu);
    return at::addmm(bias2, hidden, weight2.t()).view({x.size(0), x.size(1), -1});
}

at::Tensor encoderLayer(const at::Tensor& src, int64_t embedDim, int64_t heads, const at::Tensor& qkvWeight,
                        const at::Tensor& qkvBias, const at::Tensor& projectionWeight, const at::Tensor& projectionBias,
                        bool gelu, bool normFirst, double eps, const at::Tensor& normWeight1,
                        const at::Tensor& normBias1, const at::Tensor& normWeight2, const at::Tensor& normBias2,
                        const at::Tensor& feedForwardWeight1, const at::Tensor& feedForwardBias1,
                        const at::Tensor& feedForwardWeight2, const at::Tensor& feedForwardBias2,
                        const c10::optional<at::Tensor>& mask, c10::optional<int64_t> maskType) {
    const bool plain = !src.is_nested() && src.dim() == 3 && src.scalar_type() == at::kFloat &&
                       !mask.has_value() && heads > 0 && embedDim % heads == 0 && src.size(2) == embedDim;
    const int64_t frames = plain ? src.size(1) : 0;
    // Our kernel bounds the scores' memory as the blocks do, and beats libtorch's fused layer from a
    // recogniser's window (188 frames: 3.1 ms against 3.7 for a layer 256 wide, one thread) to a
    // labeller's (1,500: 37 against 100): where it runs, it takes every plain layer.
    const bool ownKernel = operatorForms().floating.has_value();
    if (!plain || (!ownKernel && frames * frames * static_cast<int64_t>(sizeof(float)) <= attentionScoreBytes)) {
        return at::native::transformer_encoder_layer_forward(
            src, embedDim, heads, qkvWeight, qkvBias, projectionWeight, projectionBias, gelu, normFirst, eps,
            normWeight1, normBias1, normWeight2, normBias2, feedForwardWeight1, feedForwardBias1, feedForwardWeight2,
            feedForwardBias2, mask, maskType);
    }
    return boundedEncoderLayer(src, embedDim, heads, qkvWeight, qkvBias, projectionWeight, projectionBias, gelu,
                               normFirst, eps, normWeight1, normBias1, normWeight2, normBias2, feedForwardWeight1,
                               feedForwardBias1, feedForwardWeight2, feedForwardBias2, attentionRowsPerBlock(frames));
}

// A graph's own attention over a qkv product's rows, as written in TorchScript: q, k and v taken
// apart from [frames][3][heads][width], each head's q . k divided by `divisor`, a bias per key
// frame added (or none), softmax over the key frames and the product with v. Gives each head's
// context [heads][frames][width] as the graph's product does, though laid out [frames][heads]
// [width] beneath, so that the permute and reshape the graph takes it through to the output
// projection copy nothing.
at::Tensor selfAttentionOperator(const at::Tensor& qkv, int64_t heads, int64_t width, double divisor,
                                 const c10::optional<at::Tensor>& keyBias) {
    const int64_t model = heads * width;
    TORCH_CHECK(heads > 0 && width > 0 && qkv.dim() >= 1 && qkv.size(-1) == 3 * model,
                "self_attention: the qkv product's rows are not 3 x ", heads, " heads x ", width);
    const OperatorTimer timer(TimedOperator::attention);
    const int64_t frames = qkv.numel() / (3 * model);
    at::Tensor bias;
    if (keyBias && keyBias->defined()) bias = *keyBias;
    // The kernel takes floats and a bias per key frame alone; any other (per query, per head) goes
    // as written.
    const bool perKey = !bias.defined() || (bias.dim() >= 1 && bias.numel() == frames && bias.size(-1) == frames);
    const std::optional<FloatKernel> form = operatorForms().floating;
    if (!form || !perKey || qkv.scalar_type() != at::kFloat) {
        const std::vector<at::Tensor> parts = qkv.reshape({frames, 3, heads, width}).permute({1, 2, 0, 3}).unbind(0);
        at::Tensor scores = at::matmul(parts[0], parts[1].transpose(1, 2)).div(divisor);
        if (bias.defined()) scores = scores.add(bias);
        return at::matmul(at::softmax(scores, -1), parts[2]);
    }
    const at::Tensor rows = qkv.contiguous();
    if (bias.defined()) bias = bias.to(at::kFloat).contiguous();
    at::Tensor context = at::empty({frames, heads, width}, rows.options());
    selfAttention(rows.data_ptr<float>(), frames, heads, width, nullptr, static_cast<float>(1.0 / divisor),
                  bias.defined() ? bias.data_ptr<float>() : nullptr, context.data_ptr<float>(), *form, parallelRanges);
    return context.permute({1, 0, 2});
}

c10::Symbol selfAttentionSymbol() {
    static const c10::Symbol symbol = [] {
        static torch::Library library(torch::Library::FRAGMENT, "tovik", c10::nullopt, __FILE__, __LINE__);
        library.def("self_attention(Tensor qkv, int heads, int width, float divisor, Tensor? key_bias) -> Tensor",
                    TORCH_FN(selfAttentionOperator));
        return c10::Symbol::fromQualString("tovik::self_attention");
    }();
    return symbol;
}

// A node's only output, used once, by `user` where given.
bool usedOnceBy(torch::jit::Value* value, torch::jit::Node* user = nullptr) {
    return value->uses().size() == 1 && (!user || value->uses()[0].user == user);
}

template <typename T>
std::optional<T> constantOf(torch::jit::Value* value) {
    const std::optional<c10::IValue> constant = torch::jit::toIValue(value);
    if (!constant) return std::nullopt;
    if constexpr (std::is_same_v<T, int64_t>) {
        if (constant->isInt()) return constant->toInt();
    } else if constexpr (std::is_same_v<T, double>) {
        if (constant->isDouble()) return constant->toDouble();
        if (constant->isInt()) return static_cast<double>(constant->toInt());
        if (constant->isTensor() && constant->toTensor().numel() == 1) return constant->toTensor().item<double>();
    } else {
        if (constant->isIntList()) return constant->toIntVector();
    }
    return std::nullopt;
}

// A list of integers the graph knows before it runs: a constant, or a list built of constants (as a
// graph not yet frozen holds them).
std::optional<std::vector<int64_t>> constantInts(torch::jit::Value* value) {
    if (auto list = constantOf<std::vector<int64_t>>(value)) return list;
    torch::jit::Node* list = value->node();
    if (list->kind() != c10::prim::ListConstruct) return std::nullopt;
    std::vector<int64_t> ints;
    for (torch::jit::Value* item : list->inputs()) {
        const std::optional<int64_t> constant = constantOf<int64_t>(item);
        if (!constant) return std::nullopt;
        ints.push_back(*constant);
    }
    return ints;
}

bool constantIs(torch::jit::Value* value, std::initializer_list<int64_t> accepted) {
    const std::optional<int64_t> constant = constantOf<int64_t>(value);
    return constant && std::find(accepted.begin(), accepted.end(), *constant) != accepted.end();
}

struct AttentionPattern {
    torch::jit::Value* qkv;
    int64_t heads, width;
    double divisor;
    torch::jit::Value* keyBias;  // or null
};

// The attention whose product with v is `product`, where each step between the qkv product and it
// is the pattern's and is used by the next step alone.
std::optional<AttentionPattern> matchAttention(torch::jit::Node* product) {
    using namespace torch::jit;
    Node* softmax = product->input(0)->node();
    if (softmax->kind() != c10::aten::softmax || softmax->inputs().size() != 3 ||
        !usedOnceBy(softmax->output(), product) || !constantIs(softmax->input(1), {-1, 2}) ||
        !softmax->input(2)->type()->cast<c10::NoneType>()) {
        return std::nullopt;
    }
    AttentionPattern found{nullptr, 0, 0, 1.0, nullptr};
    Value* scores = softmax->input(0);
    if (!usedOnceBy(scores)) return std::nullopt;
    if (scores->node()->kind() == c10::aten::add && scores->node()->inputs().size() == 3 &&
        constantIs(scores->node()->input(2), {1})) {
        Node* add = scores->node();
        const bool scaledFirst = usedOnceBy(add->input(0), add);
        found.keyBias = add->input(scaledFirst ? 1 : 0);
        scores = add->input(scaledFirst ? 0 : 1);
        if (!usedOnceBy(scores, add) || found.keyBias->type()->kind() != c10::TypeKind::TensorType) return std::nullopt;
    }
    Node* scaling = scores->node();
    if ((scaling->kind() == c10::aten::div || scaling->kind() == c10::aten::mul) && scaling->inputs().size() == 2) {
        const std::optional<double> by = constantOf<double>(scaling->input(1));
        if (!by || *by == 0.0 || !usedOnceBy(scaling->input(0), scaling)) return std::nullopt;
        found.divisor = scaling->kind() == c10::aten::div ? *by : 1.0 / *by;
        scores = scaling->input(0);
    }
    Node* dot = scores->node();
    if (dot->kind() != c10::aten::matmul || !usedOnceBy(dot->output())) return std::nullopt;
    // k's last two dimensions of three swapped, however they are counted.
    Node* transpose = dot->input(1)->node();
    if (transpose->kind() != c10::aten::transpose || !usedOnceBy(transpose->output(), dot) ||
        !constantIs(transpose->input(1), {1, 2, -1, -2}) || !constantIs(transpose->input(2), {1, 2, -1, -2}) ||
        (*constantOf<int64_t>(transpose->input(1)) + 3) % 3 == (*constantOf<int64_t>(transpose->input(2)) + 3) % 3) {
        return std::nullopt;
    }
    Node* unpack = dot->input(0)->node();
    if (unpack->kind() != c10::prim::ListUnpack || unpack->outputs().size() != 3 ||
        dot->input(0) != unpack->output(0) || transpose->input(0) != unpack->output(1) ||
        product->input(1) != unpack->output(2) || !usedOnceBy(unpack->output(0), dot) ||
        !usedOnceBy(unpack->output(1), transpose) || !usedOnceBy(unpack->output(2), product)) {
        return std::nullopt;
    }
    Node* unbind = unpack->input(0)->node();
    if (unbind->kind() != c10::aten::unbind || !usedOnceBy(unbind->output(), unpack) ||
        !constantIs(unbind->input(1), {0})) {
        return std::nullopt;
    }
    Node* permute = unbind->input(0)->node();
    if (permute->kind() != c10::aten::permute || !usedOnceBy(permute->output(), unbind) ||
        constantInts(permute->input(1)) != std::vector<int64_t>{1, 2, 0, 3}) {
        return std::nullopt;
    }
    Node* reshape = permute->input(0)->node();
    if ((reshape->kind() != c10::aten::reshape && reshape->kind() != c10::aten::view) ||
        !usedOnceBy(reshape->output(), permute)) {
        return std::nullopt;
    }
    // [frames][3][heads][width], the frames as they come.
    std::optional<int64_t> three, heads, width;
    if (const auto shape = constantOf<std::vector<int64_t>>(reshape->input(1)); shape && shape->size() == 4) {
        three = (*shape)[1], heads = (*shape)[2], width = (*shape)[3];
    } else if (Node* list = reshape->input(1)->node(); list->kind() == c10::prim::ListConstruct &&
                                                        list->inputs().size() == 4) {
        three = constantOf<int64_t>(list->input(1));
        heads = constantOf<int64_t>(list->input(2));
        width = constantOf<int64_t>(list->input(3));
    }
    if (three != 3 || !heads || !width || *heads <= 0 || *width <= 0) return std::nullopt;
    found.qkv = reshape->input(0);
    found.heads = *heads;
    found.width = *width;
    return found;
}

}  // namespace

int64_t packAttention(torch::jit::Module& module) {
    if (!operatorForms().floating) return 0;
    int64_t rewritten = 0;
    for (const torch::jit::Method& method : module.get_methods()) {
        const std::shared_ptr<torch::jit::Graph> graph = method.graph();
        std::vector<torch::jit::Node*> products;
        collectNodes(graph->block(), c10::aten::matmul, 2, products);
        for (torch::jit::Node* product : products) {
            const std::optional<AttentionPattern> found = matchAttention(product);
            if (!found) continue;
            torch::jit::WithInsertPoint here(product);
            torch::jit::Value* keyBias = found->keyBias ? found->keyBias : graph->insertConstant(c10::IValue());
            torch::jit::Node* call = graph->insertNode(graph->create(
                selfAttentionSymbol(), {found->qkv, graph->insertConstant(found->heads),
                                        graph->insertConstant(found->width), graph->insertConstant(found->divisor),
                                        keyBias}));
            call->output()->copyMetadata(product->output());
            product->output()->replaceAllUsesWith(call->output());
            product->destroy();
            ++rewritten;
        }
        if (rewritten > 0) torch::jit::EliminateDeadCode(graph);
    }
    return rewritten;
}

int64_t attentionRowsPerBlock(int64_t frames, int64_t scoreBytes) {
    return std::max<int64_t>(1, scoreBytes / (std::max<int64_t>(1, frames) * static_cast<int64_t>(sizeof(float))));
}

at::Tensor boundedEncoderLayer(const at::Tensor& src, int64_t embedDim, int64_t heads, const at::Tensor& qkvWeight,
                               const at::Tensor& qkvBias, const at::Tensor& projectionWeight,
                               const at::Tensor& projectionBias, bool gelu, bool normFirst, double eps,
                               const at::Tensor& normWeight1, const at::Tensor& normBias1,
                               const at::Tensor& normWeight2, const at::Tensor& normBias2,
                               const at::Tensor& feedForwardWeight1, const at::Tensor& feedForwardBias1,
                               const at::Tensor& feedForwardWeight2, const at::Tensor& feedForwardBias2,
                               int64_t rowsPerBlock) {
    TORCH_CHECK(src.dim() == 3 && src.size(2) == embedDim && heads > 0 && embedDim % heads == 0 && rowsPerBlock > 0,
                "an encoder layer's input is [batch][frames][width], its width divided among its heads");
    auto norm = [&](const at::Tensor& x, const at::Tensor& weight, const at::Tensor& bias) {
        return at::layer_norm(x, {embedDim}, weight, bias, eps, true);
    };
    // The fused layer's order of steps: each residual added in place, the norms before or after.
    at::Tensor x = normFirst ? norm(src, normWeight1, normBias1) : src;
    x = boundedAttention(x, embedDim, heads, qkvWeight, qkvBias, projectionWeight, projectionBias, rowsPerBlock);
    x.add_(src);
    if (!normFirst) x = norm(x, normWeight1, normBias1);
    const at::Tensor residual = x;
    if (normFirst) x = norm(x, normWeight2, normBias2);
    x = feedForward(x, feedForwardWeight1, feedForwardBias1, feedForwardWeight2, feedForwardBias2, gelu);
    x.add_(residual);
    if (!normFirst) x = norm(x, normWeight2, normBias2);
    return x;
}

void installBoundedEncoderLayer() {
    static const bool installed = [] {
        // libtorch says it replaces its own kernel; that is the point, so it goes unsaid.
        ReplacementUnsaid quiet;
        c10::Warning::WarningHandlerGuard guard(&quiet);
        static torch::Library library(torch::Library::IMPL, "aten", c10::DispatchKey::CPU, __FILE__, __LINE__);
        library.impl("_transformer_encoder_layer_fwd", TORCH_FN(encoderLayer));
        return true;
    }();
    (void)installed;
}

}  // namespace tovik
