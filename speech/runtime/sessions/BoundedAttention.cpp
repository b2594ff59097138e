#include "speech/runtime/sessions/BoundedAttention.h"
#include "speech/runtime/sessions/OperatorTimers.h"

#include <ATen/ATen.h>
#include <ATen/ops/_transformer_encoder_layer_fwd_native.h>
#include <c10/util/Exception.h>
#include <torch/library.h>

#include <algorithm>
#include <tuple>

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
    if (!plain || frames * frames * static_cast<int64_t>(sizeof(float)) <= attentionScoreBytes) {
        return at::native::transformer_encoder_layer_forward(
            src, embedDim, heads, qkvWeight, qkvBias, projectionWeight, projectionBias, gelu, normFirst, eps,
            normWeight1, normBias1, normWeight2, normBias2, feedForwardWeight1, feedForwardBias1, feedForwardWeight2,
            feedForwardBias2, mask, maskType);
    }
    return boundedEncoderLayer(src, embedDim, heads, qkvWeight, qkvBias, projectionWeight, projectionBias, gelu,
                               normFirst, eps, normWeight1, normBias1, normWeight2, normBias2, feedForwardWeight1,
                               feedForwardBias1, feedForwardWeight2, feedForwardBias2, attentionRowsPerBlock(frames));
}

}  // namespace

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
