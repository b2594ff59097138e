#include "speech/runtime/sessions/BoundedAttention.h"
#include "speech/runtime/sessions/TorchScriptSession.h"

// ivalue.h before any other libtorch header, for clang (see the kernel's source).
#include <ATen/core/ivalue.h>
#include <ATen/ATen.h>
#include <ATen/ops/_transformer_encoder_layer_fwd_native.h>
#include <torch/script.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tovik;

namespace {

// An encoder layer's weights, random, of `width` split among `heads`, with a feed-forward layer
// twice as wide.
struct Layer {
    int64_t width, heads;
    at::Tensor qkvWeight, qkvBias, projectionWeight, projectionBias, norm1Weight, norm1Bias, norm2Weight, norm2Bias,
        ff1Weight, ff1Bias, ff2Weight, ff2Bias;

    Layer(int64_t width, int64_t heads) : width(width), heads(heads) {
        auto r = [](std::initializer_list<int64_t> sizes) { return torch::randn(sizes) * 0.3; };
        qkvWeight = r({3 * width, width});
        qkvBias = r({3 * width});
        projectionWeight = r({width, width});
        projectionBias = r({width});
        norm1Weight = 1 + r({width});
        norm1Bias = r({width});
        norm2Weight = 1 + r({width});
        norm2Bias = r({width});
        ff1Weight = r({2 * width, width});
        ff1Bias = r({2 * width});
        ff2Weight = r({width, 2 * width});
        ff2Bias = r({width});
    }

    // libtorch's own fused layer, called past the dispatcher (so never our form).
    at::Tensor libtorchs(const at::Tensor& src, bool gelu, bool normFirst,
                         const c10::optional<at::Tensor>& mask = c10::nullopt) const {
        return at::native::transformer_encoder_layer_forward(src, width, heads, qkvWeight, qkvBias, projectionWeight,
                                                             projectionBias, gelu, normFirst, 1e-5, norm1Weight,
                                                             norm1Bias, norm2Weight, norm2Bias, ff1Weight, ff1Bias,
                                                             ff2Weight, ff2Bias, mask, mask ? c10::optional<int64_t>(1)
                                                                                            : c10::nullopt);
    }
    at::Tensor bounded(const at::Tensor& src, bool gelu, bool normFirst, int64_t rows) const {
        return boundedEncoderLayer(src, width, heads, qkvWeight, qkvBias, projectionWeight, projectionBias, gelu,
                                   normFirst, 1e-5, norm1Weight, norm1Bias, norm2Weight, norm2Bias, ff1Weight, ff1Bias,
                                   ff2Weight, ff2Bias, rows);
    }
    // Through the dispatcher, as a graph calls it.
    at::Tensor dispatched(const at::Tensor& src, bool gelu, bool normFirst,
                          const c10::optional<at::Tensor>& mask = c10::nullopt) const {
        return at::_transformer_encoder_layer_fwd(src, width, heads, qkvWeight, qkvBias, projectionWeight,
                                                  projectionBias, gelu, normFirst, 1e-5, norm1Weight, norm1Bias,
                                                  norm2Weight, norm2Bias, ff1Weight, ff1Bias, ff2Weight, ff2Bias, mask,
                                                  mask ? c10::optional<int64_t>(1) : c10::nullopt);
    }
};

double largestDifference(const at::Tensor& a, const at::Tensor& b) {
    EXPECT_EQ(a.sizes(), b.sizes());
    return (a - b).abs().max().item<double>();
}

}  // namespace

// Blocks of query rows against the whole layer at once: blocks that divide the frames and blocks
// that leave a short last one, one row a block and all of them in one, a batch, several heads and
// one, the norms first or last, ReLU or GELU, an input that is not contiguous (a transposed one, as
// a subsampling convolution hands it on).
TEST(BoundedAttention, MatchesLibtorchsEncoderLayer) {
    torch::manual_seed(3);
    struct Case {
        int64_t batch, frames, width, heads, rows;
        bool gelu, normFirst, transposed;
    };
    const Case cases[] = {
        {1, 40, 16, 4, 8, false, false, false}, {1, 37, 16, 4, 5, true, false, false},
        {2, 21, 8, 2, 7, false, true, false},   {1, 13, 8, 1, 1, true, true, false},
        {1, 19, 12, 3, 19, false, false, true}, {3, 9, 8, 2, 4, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("frames " + std::to_string(c.frames) + ", rows a block " + std::to_string(c.rows));
        const Layer layer(c.width, c.heads);
        const at::Tensor src = c.transposed ? torch::randn({c.batch, c.width, c.frames}).transpose(1, 2)
                                            : torch::randn({c.batch, c.frames, c.width});
        const at::Tensor expected = layer.libtorchs(src, c.gelu, c.normFirst);
        EXPECT_LE(largestDifference(layer.bounded(src, c.gelu, c.normFirst, c.rows), expected), 1e-5);
    }
}

// Once the runtime is prepared, a layer whose scores would pass the bound runs in blocks through
// the dispatcher with libtorch's result, and so does a small one (on our kernel, where it runs); a
// masked one stays libtorch's own.
TEST(BoundedAttention, TakesTheFusedLayerWherePrepared) {
    prepareGraphRuntime();
    torch::manual_seed(5);
    const int64_t frames = 2100;  // one head's scores: 17.6 MB, over the bound
    ASSERT_GT(frames * frames * 4, attentionScoreBytes);
    ASSERT_LT(attentionRowsPerBlock(frames), frames);
    const Layer layer(8, 2);
    const at::Tensor src = torch::randn({1, frames, 8});
    EXPECT_LE(largestDifference(layer.dispatched(src, false, false), layer.libtorchs(src, false, false)), 1e-5);
    const at::Tensor small = torch::randn({2, 50, 8});
    EXPECT_LE(largestDifference(layer.dispatched(small, true, true), layer.libtorchs(small, true, true)), 1e-5);
    // The last 100 frames are padding (a key padding mask, of type 1).
    at::Tensor mask = torch::zeros({1, frames}, torch::kBool);
    mask.narrow(1, frames - 100, 100).fill_(true);
    EXPECT_TRUE(at::equal(layer.dispatched(src, true, true, mask), layer.libtorchs(src, true, true, mask)));
}

namespace {

// A graph's own attention over one qkv product's rows (4 heads of 16), as a recogniser's encoder
// writes it; `bias` is what its scores add, `extra` anything after the softmax.
torch::jit::Module attentionModule(const std::string& bias, const std::string& extra = "",
                                   const std::string& transpose = "1, 2") {
    torch::jit::Module module("Attention");
    module.define(R"(
def forward(self, qkv, bias):
    t = qkv.shape[0]
    q, k, v = qkv.reshape(t, 3, 4, 16).permute(1, 2, 0, 3).unbind(0)
    scores = torch.matmul(q, k.transpose()" + transpose + R"()) / 4.0)" + bias + R"(
    weights = torch.softmax(scores, -1)
    y = torch.matmul(weights, v)
    return y.permute(1, 0, 2).reshape(t, 64))" + extra + "\n");
    return module;
}

int64_t nodesOf(const torch::jit::Module& module, const char* kind) {
    int64_t count = 0;
    for (const torch::jit::Node* node : module.get_method("forward").graph()->nodes()) {
        count += node->kind() == c10::Symbol::fromQualString(kind);
    }
    return count;
}

}  // namespace

// The rewrite takes a graph's attention to our kernel with the graph's result: with a bias per key
// frame (a padded frame's among it), with none, and with one per query frame (which the kernel
// leaves to libtorch); at a window of one frame too. Attention whose weights go anywhere else, or
// whose k is not transposed, stays as written.
TEST(BoundedAttention, AGraphsOwnAttentionRunsOnTheKernel) {
    prepareGraphRuntime();
    torch::manual_seed(9);
    struct Case {
        const char* name;
        std::string bias;
    };
    const Case cases[] = {
        {"per key", " + bias.reshape(1, 1, t)"}, {"none", ""}, {"per query", " + bias.reshape(t, 1)"}};
    for (const Case& c : cases) {
        for (const int64_t frames : {1, 45}) {
            SCOPED_TRACE(std::string(c.name) + ", frames " + std::to_string(frames));
            torch::jit::Module module = attentionModule(c.bias);
            const at::Tensor qkv = torch::randn({frames, 3 * 64});
            at::Tensor bias = torch::randn({frames});
            if (frames > 1) bias[frames - 1] = -40000.0f;
            const at::Tensor expected = module.forward({qkv, bias}).toTensor();
            ASSERT_EQ(packAttention(module), 1);
            EXPECT_EQ(nodesOf(module, "aten::softmax"), 0);
            EXPECT_EQ(nodesOf(module, "aten::matmul"), 0);
            const at::Tensor got = module.forward({qkv, bias}).toTensor();
            EXPECT_LE(largestDifference(got, expected), 1e-5);
        }
    }
    torch::jit::Module shared = attentionModule(" + bias.reshape(1, 1, t)", ", weights");
    EXPECT_EQ(packAttention(shared), 0);
    EXPECT_EQ(nodesOf(shared, "aten::softmax"), 1);
    torch::jit::Module untransposed = attentionModule("", "", "2, -1");
    EXPECT_EQ(packAttention(untransposed), 0);
}
