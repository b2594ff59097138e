// A session over one compiled graph on disk (a TorchScript archive: a "<name>.mlmodelc" folder
// holding model.pt, or the archive file itself). Runs may overlap; input buffers are pooled, and a
// graph that fails a concurrent prediction is switched for good to one prediction at a time.
// The graphs run in a library of their own, which brings libtorch and opens when the first graph
// loads (GraphRuntime.h): a program that runs no graph never loads libtorch.
#pragma once

#include "speech/runtime/inference/Inference.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovik {

// A failure of the graph runtime itself (loading, running), with the runtime's own text.
class GraphError : public MessageError {
public:
    explicit GraphError(std::string text) : text_(std::move(text)) {}
    const std::string& message() const override { return text_; }

private:
    std::string text_;
};

// Which kernel runs the int8 matrix products of dynamically quantised Linear layers: our own
// wherever one of its forms runs (over whole runs of the frozen encoder it was the faster one with
// and without the 8-bit dot-product instructions: libtorch's oneDNN kernels make their work again
// on every call, for every new scale of the activations), or libtorch's always.
enum class Int8Products { ownWhereSupported, libtorchOnly };

// Which instruction forms our kernels run: the fastest this processor has, or the AVX2 ones even
// where it has AVX-512, as a processor without it runs them (for measuring both on one machine).
enum class KernelChoice { fastestHere, avx2Forms };

// Settings for graph runs, made once before any graph loads: quantised layers run on oneDNN
// (where this libtorch lacks it, the message says which engine runs them instead and the graphs
// still run), their int8 products as `products` says. Touches nothing outside libtorch, so a
// library may call it on behalf of its host. Returns that message, empty when oneDNN is in use;
// a program shows it once; our kernels run the forms `kernels` names. Only the first call's choice
// counts. Opens the graphs' library (and
// libtorch) at once; a library it cannot open is InferenceError sessionUnavailable.
std::string prepareGraphRuntime(Int8Products products = Int8Products::ownWhereSupported,
                                KernelChoice kernels = KernelChoice::fastestHere);

// The same choice for a program that must not load libtorch before it runs a graph: it is made
// when the first graph loads, and `note` hears the message then (on that thread), when there is one.
// Before any graph loads; only the first choice counts.
void prepareGraphRuntimeOnLoad(Int8Products products, std::function<void(const std::string&)> note);

// For our own programs only, at their start: the C allocator keeps large freed blocks instead of
// handing them back to the system after every run, which makes repeated graph runs steadier.
// Process-wide, so never called from a library that another program loads.
void keepFreedMemoryForGraphs();

// The intra-op threads of graph runs made from the calling thread (libtorch's count is kept per
// thread): every thread that runs graphs sets its own share of the cores. Both open the graphs'
// library, as only threads that run graphs call them.
void setGraphThreads(int64_t threads);
// The calling thread's count.
int64_t graphThreads();

// Whether our float kernel runs here (FloatLinear.h), so that frozenLinearsPacked runs a graph's
// Linear layers on it. Opens the graphs' library.
bool graphFloatKernelHere();

enum class PredictionMode { concurrent, serial };

// Runs one prediction: calls `predict` (which throws the runtime's failure) or fails by itself.
// The default just calls it; tests put one in that fails chosen predictions.
using Predictor = std::function<void(PredictionMode mode, const std::function<void()>& predict)>;

// How a graph is prepared once loaded. Frozen for inference: its weights become constants and
// its layers are rewritten for running (convolutions on oneDNN with their weights prepacked and a
// following ReLU fused, Linear weights stored transposed, so each matrix product reads them as
// they lie); the results equal the written graph's up to rounding. A graph that cannot be frozen
// runs as written.
// frozenLinearsPacked: frozen, its convolutions prepared as above, and its Linear layers run on our
// own kernel with their weights packed for it where the processor has AVX-512 or AVX2 (kept as stored
// elsewhere), one layer at a time, so that preparing holds no second copy of the weights (only
// a weight that something else holds too is packed into a copy).
enum class GraphPreparation { asWritten, frozenForInference, frozenLinearsPacked };

class TorchScriptSession final : public InferenceSession {
public:
    // Loads the graph; its `forward`, or the exported method named by `functionName`, is what runs.
    explicit TorchScriptSession(const std::string& path, const std::optional<std::string>& functionName = std::nullopt,
                                Predictor predictor = {},
                                GraphPreparation preparation = GraphPreparation::asWritten);
    ~TorchScriptSession() override;
    TorchScriptSession(const TorchScriptSession&) = delete;
    TorchScriptSession& operator=(const TorchScriptSession&) = delete;

    using InferenceSession::run;
    std::vector<Tensor> run(const std::map<std::string, Tensor>& inputs, const std::vector<std::string>& outputs,
                            const std::optional<std::string>& caller) override;
    std::optional<int64_t> lastInputDimension(const std::string& name) const override;
    // The input shapes the graph declares, by input name (empty when it declares none).
    const std::map<std::string, std::vector<int64_t>>& declaredInputShapes() const;
    bool runsConcurrently() const override { return true; }

    // Whether the graph holds quantised layers (int8 Linear layers).
    bool holdsQuantisedLayers() const;

    // Another exported function of the same loaded graph, sharing its weights and preparation;
    // throws when the graph has no such function.
    std::unique_ptr<TorchScriptSession> function(const std::string& name) const;

    // The exported method that runs, when it is not `forward`.
    const std::optional<std::string>& functionName() const;
    // Whether the graph runs frozen for inference (asked for, and freezing succeeded).
    bool frozen() const;

    struct Statistics {
        int64_t bindingsMade = 0;
        int64_t idleBindings = 0;
        int64_t inFlight = 0;
        bool serial = false;
    };
    Statistics statistics() const;

private:
    friend class BoundRun;
    struct Impl;
    explicit TorchScriptSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Single-precision storage its caller owns, in a graph's row-major layout.
struct FloatArray {
    float* data = nullptr;
    std::vector<int64_t> shape;
};

// A graph output whose shape differs from the storage it should go into.
class OutputShapeMismatch : public std::runtime_error {
public:
    OutputShapeMismatch(std::string output, std::vector<int64_t> returned, std::vector<int64_t> expected);
    const std::string output;
    const std::vector<int64_t> returned;
    const std::vector<int64_t> expected;
};

// Runs of one graph bound once to storage the caller owns, for graphs run many times over the
// same buffers (a decode step). The inputs go to the graph as they are, without a copy: an input
// the graph declares float16 must already hold half values. Each output is checked against its
// storage's shape and copied into it rounded to half. The storage must outlive the bound run,
// and one bound run serves one thread at a time.
class BoundRun {
public:
    BoundRun(TorchScriptSession& session, const std::map<std::string, FloatArray>& inputs,
             std::vector<std::pair<std::string, FloatArray>> outputs);
    ~BoundRun();
    BoundRun(BoundRun&&) noexcept;
    BoundRun& operator=(BoundRun&&) noexcept;

    // Throws OutputShapeMismatch, InferenceError runFailed for an output the graph did not
    // return, or GraphError with the runtime's own text.
    void run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik
