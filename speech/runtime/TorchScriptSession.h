// A session over one compiled graph on disk (a TorchScript archive: a "<name>.mlmodelc" folder
// holding model.pt, or the archive file itself). Runs may overlap; input buffers are pooled, and a
// graph that fails a concurrent prediction is switched for good to one prediction at a time.
#pragma once

#include "speech/runtime/Inference.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovik {

// A failure of the graph runtime itself (loading, running), with the runtime's own text.
class GraphError : public MessageError {
public:
    explicit GraphError(std::string text) : text_(std::move(text)) {}
    const std::string& message() const override { return text_; }

private:
    std::string text_;
};

// Process-wide settings for graph runs, made once at a program's start, before any graph loads:
// the allocator keeps large blocks between runs, and quantised layers run on oneDNN (where this
// libtorch lacks it, the message says which engine runs them instead and the graphs still run).
// Sessions never change process-wide settings themselves. Returns that message, empty when
// oneDNN is in use; a program shows it once.
std::string prepareGraphRuntime();

// The intra-op threads of graph runs made from the calling thread (libtorch's count is kept per
// thread): every thread that runs graphs sets its own share of the cores.
void setGraphThreads(int64_t threads);
// The calling thread's count.
int64_t graphThreads();

enum class PredictionMode { concurrent, serial };

// Runs one prediction: calls `predict` (which throws the runtime's failure) or fails by itself.
// The default just calls it; tests put one in that fails chosen predictions.
using Predictor = std::function<void(PredictionMode mode, const std::function<void()>& predict)>;

class TorchScriptSession final : public InferenceSession {
public:
    // Loads the graph; its `forward`, or the exported method named by `functionName`, is what runs.
    explicit TorchScriptSession(const std::string& path, const std::optional<std::string>& functionName = std::nullopt,
                                Predictor predictor = {});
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

    // Whether the graph holds quantised layers (int8 Linear layers): those run their matrix
    // products on oneDNN, which runs concurrent calls in parallel.
    bool holdsQuantisedLayers() const;

    // The exported method that runs, when it is not `forward`.
    const std::optional<std::string>& functionName() const;

    struct Statistics {
        int64_t bindingsMade = 0;
        int64_t idleBindings = 0;
        int64_t inFlight = 0;
        bool serial = false;
    };
    Statistics statistics() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik
