// The sessions' side of the graphs' library: opening it where the first graph loads, and handing
// each session's calls to the graph the library loaded.
#include "speech/runtime/sessions/TorchScriptSession.h"

#include "speech/runtime/sessions/GraphRuntime.h"

#include <dlfcn.h>
#include <malloc.h>

#include <climits>
#include <mutex>

namespace tovik {

namespace {

// Keeps one process-wide choice of kernels and one opened runtime, and forwards sessions and bound
// runs to the objects that runtime makes. A choice is recorded first, by either prepare function,
// or the defaults stand; graphRuntime() then opens the library, applies the choice and remembers
// the runtime. Sessions, thread settings and the float kernel query all go through graphRuntime(),
// so whichever comes first triggers the opening. The lock guards every field here; `made` closes
// the choice, while a non-null `runtime` means that preparing has finished.
struct RuntimeChoice {
    std::mutex lock;
    bool made = false;
    Int8Products products = Int8Products::ownWhereSupported;
    KernelChoice kernels = KernelChoice::fastestHere;
    std::function<void(const std::string&)> note;
    graphs::GraphRuntime* runtime = nullptr;
    std::string message;
};

RuntimeChoice& runtimeChoice() {
    static RuntimeChoice choice;
    return choice;
}

InferenceError runtimeUnavailable(const std::string& why) {
    return InferenceError::sessionUnavailable("the speech runtime (" + std::string(graphs::graphRuntimeLibrary) +
                                              ", with libtorch) did not load: " + why);
}

}  // namespace

namespace graphs {

GraphRuntime& openGraphRuntime(const std::string& file) {
    // Local: libtorch's symbols stay the library's own and reach no other library of the process.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror may return null, and a std::string must not be built from a null pointer.
        const char* error = dlerror();
        throw runtimeUnavailable(error ? error : "no reason given");
    }
    const auto entry = reinterpret_cast<GraphRuntimeEntry>(dlsym(library, graphRuntimeEntry));
    GraphRuntime* runtime = entry ? entry() : nullptr;
    if (!runtime) {
        // Closed only on this failure path. After success the handle is dropped without dlclose,
        // so the code behind the returned runtime stays mapped for the life of the process.
        dlclose(library);
        throw runtimeUnavailable(file + " has no " + graphRuntimeEntry);
    }
    return *runtime;
}

GraphRuntime& graphRuntime() {
    RuntimeChoice& choice = runtimeChoice();
    std::function<void(const std::string&)> note;
    std::string message;
    GraphRuntime* runtime = nullptr;
    {
        std::lock_guard guard(choice.lock);
        if (choice.runtime) return *choice.runtime;
        // Opened under the lock, so threads that load their first graphs together wait for one
        // opening. If it throws, `runtime` stays null and the next call tries again.
        runtime = &openGraphRuntime(graphRuntimeLibrary);
        choice.made = true;
        choice.message = runtime->prepare(choice.products, choice.kernels);
        // Set only after prepare() returns, so no other thread gets a runtime that is still being
        // prepared.
        choice.runtime = runtime;
        note = std::move(choice.note);
        message = choice.message;
    }
    // Called after the lock is released: a note that itself asks for the runtime would otherwise
    // deadlock on the non-recursive mutex.
    if (note && !message.empty()) note(message);
    return *runtime;
}

}  // namespace graphs

std::string prepareGraphRuntime(Int8Products products, KernelChoice kernels) {
    RuntimeChoice& choice = runtimeChoice();
    {
        std::lock_guard guard(choice.lock);
        // If a choice was already made, these arguments are dropped and the call returns the
        // message of that earlier choice.
        if (!choice.made) {
            choice.made = true;
            choice.products = products;
            choice.kernels = kernels;
        }
    }
    // The block above has released the lock, which graphRuntime() takes itself.
    graphs::graphRuntime();
    std::lock_guard guard(choice.lock);
    return choice.message;
}

void prepareGraphRuntimeOnLoad(Int8Products products, std::function<void(const std::string&)> note) {
    RuntimeChoice& choice = runtimeChoice();
    std::lock_guard guard(choice.lock);
    // A later choice is ignored whole, its note included, so that note is never called.
    if (choice.made) return;
    choice.made = true;
    choice.products = products;
    choice.note = std::move(note);
}

void keepFreedMemoryForGraphs() {
    // glibc hands big blocks back to the system after every run otherwise.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

void setGraphThreads(int64_t threads) { graphs::graphRuntime().setThreads(threads); }

int64_t graphThreads() { return graphs::graphRuntime().threads(); }

bool graphFloatKernelHere() { return graphs::graphRuntime().floatKernelHere(); }

struct TorchScriptSession::Impl {
    std::unique_ptr<graphs::LoadedGraph> graph;
};

TorchScriptSession::TorchScriptSession(const std::string& path, const std::optional<std::string>& functionName,
                                       Predictor predictor, GraphPreparation preparation)
    : impl_(std::make_unique<Impl>(
          Impl{graphs::graphRuntime().open(path, functionName, std::move(predictor), preparation)})) {}

TorchScriptSession::TorchScriptSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TorchScriptSession::~TorchScriptSession() = default;

std::unique_ptr<TorchScriptSession> TorchScriptSession::function(const std::string& name) const {
    // make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<TorchScriptSession>(
        new TorchScriptSession(std::make_unique<Impl>(Impl{impl_->graph->function(name)})));
}

std::vector<Tensor> TorchScriptSession::run(const std::map<std::string, Tensor>& inputs,
                                            const std::vector<std::string>& outputs,
                                            const std::optional<std::string>&) {
    return impl_->graph->run(inputs, outputs);
}

std::optional<int64_t> TorchScriptSession::lastInputDimension(const std::string& name) const {
    const auto& declared = impl_->graph->declaredInputShapes();
    auto found = declared.find(name);
    // An unknown name, a shape without dimensions and a last dimension below 1 all give no value:
    // {1, 80} gives 80, {1, -1} gives nullopt.
    if (found == declared.end() || found->second.empty() || found->second.back() < 1) return std::nullopt;
    return found->second.back();
}

const std::map<std::string, std::vector<int64_t>>& TorchScriptSession::declaredInputShapes() const {
    return impl_->graph->declaredInputShapes();
}

bool TorchScriptSession::holdsQuantisedLayers() const { return impl_->graph->holdsQuantisedLayers(); }

const std::optional<std::string>& TorchScriptSession::functionName() const { return impl_->graph->functionName(); }

bool TorchScriptSession::frozen() const { return impl_->graph->frozen(); }

TorchScriptSession::Statistics TorchScriptSession::statistics() const { return impl_->graph->statistics(); }

struct BoundRun::Impl {
    std::unique_ptr<graphs::GraphBinding> binding;
};

// Reaches the session's graph as a friend and hands it the output list by move; the float data
// itself stays in the caller's storage.
BoundRun::BoundRun(TorchScriptSession& session, const std::map<std::string, FloatArray>& inputs,
                   std::vector<std::pair<std::string, FloatArray>> outputs)
    : impl_(std::make_unique<Impl>(Impl{session.impl_->graph->bind(inputs, std::move(outputs))})) {}

BoundRun::~BoundRun() = default;
// Moving leaves the source with a null impl_, so it may only be assigned to or destroyed, not run.
BoundRun::BoundRun(BoundRun&&) noexcept = default;
BoundRun& BoundRun::operator=(BoundRun&&) noexcept = default;

void BoundRun::run() { impl_->binding->run(); }

}  // namespace tovik
