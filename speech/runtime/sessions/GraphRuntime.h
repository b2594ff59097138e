// Where the sessions meet the library that runs their graphs on libtorch (libtovik-speech-runtime.so).
// Loading libtorch takes a process most of a second and nearly 200 MB, so the programs do not link
// it: the sessions open that library when a graph first loads, and reach it only through the
// interfaces here, which name no libtorch type.
#pragma once

#include "speech/runtime/sessions/TorchScriptSession.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovik::graphs {

// A BoundRun's side in the library.
class GraphBinding {
public:
    virtual ~GraphBinding() = default;
    virtual void run() = 0;
};

// A TorchScriptSession's side in the library: one loaded graph and the function of it that runs.
class LoadedGraph {
public:
    virtual ~LoadedGraph() = default;
    virtual std::vector<Tensor> run(const std::map<std::string, Tensor>& inputs,
                                    const std::vector<std::string>& outputs) = 0;
    virtual const std::map<std::string, std::vector<int64_t>>& declaredInputShapes() const = 0;
    virtual bool holdsQuantisedLayers() const = 0;
    virtual std::unique_ptr<LoadedGraph> function(const std::string& name) const = 0;
    virtual const std::optional<std::string>& functionName() const = 0;
    virtual bool frozen() const = 0;
    virtual TorchScriptSession::Statistics statistics() const = 0;
    virtual std::unique_ptr<GraphBinding> bind(const std::map<std::string, FloatArray>& inputs,
                                               std::vector<std::pair<std::string, FloatArray>> outputs) = 0;
};

// What the library offers, one for the process.
class GraphRuntime {
public:
    // prepareGraphRuntime's work, once.
    virtual std::string prepare(Int8Products products, KernelChoice kernels) = 0;
    virtual void setThreads(int64_t threads) = 0;
    virtual int64_t threads() = 0;
    virtual bool floatKernelHere() = 0;
    virtual std::unique_ptr<LoadedGraph> open(const std::string& path, const std::optional<std::string>& functionName,
                                              Predictor predictor, GraphPreparation preparation) = 0;

protected:
    ~GraphRuntime() = default;
};

// The library's file name, found as the dynamic loader finds a program's libraries (the build
// tree's lib/tovik, or lib/tovik beside an installed program's bin), and its one entry point.
inline constexpr char graphRuntimeLibrary[] = "libtovik-speech-runtime.so";
inline constexpr char graphRuntimeEntry[] = "tovik_graph_runtime";
using GraphRuntimeEntry = GraphRuntime* (*)();

// The library, opened on the first call and kept open for the process; prepared as
// prepareGraphRuntime or prepareGraphRuntimeOnLoad chose (our kernels by default). A library that
// is missing or does not load (nor libtorch under it) is InferenceError sessionUnavailable, as a
// model that cannot be opened is, and the next call tries again.
GraphRuntime& graphRuntime();

// Opens the library at `file` (a path or a file name), without keeping it: the loader's own work,
// for checking how a missing or broken library is told.
GraphRuntime& openGraphRuntime(const std::string& file);

}  // namespace tovik::graphs
