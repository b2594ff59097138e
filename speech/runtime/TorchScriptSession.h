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

// Process-wide settings for large graph runs (allocator thresholds, intra-op threads), applied
// once. Every session applies them when it opens; other code that loads graphs calls it first.
void prepareGraphRuntime();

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
