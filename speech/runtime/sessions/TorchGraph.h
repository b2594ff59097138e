// The graphs' library's own side of a session: one graph loaded on libtorch, and its runs bound to
// storage the caller owns. Only the library includes this.
#pragma once

#include "speech/runtime/sessions/GraphRuntime.h"

namespace tovik::graphs {

// Declares a loaded graph and its repeated runs behind the LoadedGraph and GraphBinding
// interfaces. Both classes keep their state behind an Impl pointer, so this header names no
// libtorch type. A TorchGraph starts from a path, or from another graph and a function name. Its
// bind() takes the caller's arrays, and the run() of a binding has no arguments because the arrays
// were fixed when it was made.
class TorchGraph final : public LoadedGraph {
public:
    TorchGraph(const std::string& path, const std::optional<std::string>& functionName, Predictor predictor,
               GraphPreparation preparation);
    // Defined where Impl is complete, since unique_ptr cannot delete an incomplete type.
    ~TorchGraph() override;
    TorchGraph(const TorchGraph&) = delete;
    TorchGraph& operator=(const TorchGraph&) = delete;

    std::vector<Tensor> run(const std::map<std::string, Tensor>& inputs,
                            const std::vector<std::string>& outputs) override;
    const std::map<std::string, std::vector<int64_t>>& declaredInputShapes() const override;
    bool holdsQuantisedLayers() const override;
    std::unique_ptr<LoadedGraph> function(const std::string& name) const override;
    const std::optional<std::string>& functionName() const override;
    bool frozen() const override;
    TorchScriptSession::Statistics statistics() const override;
    std::unique_ptr<GraphBinding> bind(const std::map<std::string, FloatArray>& inputs,
                                       std::vector<std::pair<std::string, FloatArray>> outputs) override;

private:
    friend class TorchBinding;
    struct Impl;
    // Starts from a loaded graph instead of a path, so it takes no predictor or preparation.
    TorchGraph(const TorchGraph& graph, const std::string& functionName);
    std::unique_ptr<Impl> impl_;
};

class TorchBinding final : public GraphBinding {
public:
    TorchBinding(TorchGraph& graph, const std::map<std::string, FloatArray>& inputs,
                 std::vector<std::pair<std::string, FloatArray>> outputs);
    ~TorchBinding() override;
    void run() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik::graphs
