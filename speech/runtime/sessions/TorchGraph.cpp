#include "speech/runtime/sessions/TorchGraph.h"

#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/sessions/BoundedAttention.h"
#include "speech/runtime/sessions/FloatConvolution.h"
#include "speech/runtime/sessions/FloatLinear.h"
#include "speech/runtime/inference/HalfFloat.h"
#include "speech/runtime/sessions/Int8Linear.h"
#include "speech/runtime/sessions/OperatorForms.h"

// ivalue.h comes before any other libtorch header: several of them use std::vector<IValue> while
// IValue is still only declared, which clang (unlike gcc) rejects in C++20, where vector's
// members are constexpr and so instantiated where they are used.
#include <ATen/core/ivalue.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>
#include <torch/csrc/jit/ir/constants.h>
#include <torch/csrc/jit/ir/ir.h>
#include <torch/csrc/jit/passes/frozen_conv_add_relu_fusion.h>
#include <torch/csrc/jit/passes/frozen_ops_to_mkldnn.h>
#include <torch/script.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

namespace tovik::graphs {

namespace {

// Runs a libtorch call, passing its failure on as the runtime's own text.
template <typename F>
auto graphCall(F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const c10::Error& error) {
        throw GraphError(error.what_without_backtrace());
    } catch (const InferenceError&) {
        throw;
    } catch (const std::exception& error) {
        throw GraphError(error.what());
    }
}

InferenceError missingOutput(const std::string& name) {
    return InferenceError::runFailed("the model returned no '" + name + "'");
}

enum class ArrayType { int32, float16, float32 };

struct Array {
    ArrayType type;
    std::vector<int64_t> shape;
    at::Tensor storage;
};

struct Binding {
    std::map<std::string, Array> arrays;
};

Tensor tensorFromOutput(const at::Tensor& output) {
    std::vector<int64_t> shape(output.sizes().begin(), output.sizes().end());
    if (output.scalar_type() == at::kInt && output.dim() >= 2) {
        const at::Tensor dense = output.contiguous();
        std::vector<uint8_t> bytes(static_cast<size_t>(dense.numel()) * sizeof(int32_t));
        if (!bytes.empty()) std::memcpy(bytes.data(), dense.data_ptr<int32_t>(), bytes.size());
        try {
            return Tensor(TensorElement::int32, shape, std::move(bytes));
        } catch (const InferenceError&) {
            return Tensor::float32({}, shape);  // a dimension of 0
        }
    }
    const at::Tensor values = output.to(at::kFloat).contiguous();
    const float* data = values.data_ptr<float>();
    return Tensor::float32(std::vector<float>(data, data + values.numel()), shape);
}

}  // namespace

struct TorchGraph::Impl {
    std::optional<std::string> functionName;
    Predictor predictor;
    torch::jit::Module module;
    std::optional<torch::jit::Method> method;
    std::vector<std::string> argumentNames;
    std::map<std::string, std::vector<int64_t>> declaredShapes;
    std::map<std::string, std::string> declaredTypes;
    bool quantised = false;
    bool frozen = false;

    mutable std::mutex lock;  // guards idle, refusedConcurrency, inFlight, bindingsMade
    std::deque<Binding> idle;
    bool refusedConcurrency = false;
    int64_t inFlight = 0;
    int64_t bindingsMade = 0;
    std::mutex alone;  // taken before lock, never after it

    std::optional<Binding> takeIdle(const std::map<std::string, Tensor>& inputs);
    Binding makeBinding(const std::map<std::string, Tensor>& inputs);
    ArrayType arrayTypeFor(const std::string& name, const Tensor& tensor) const;
    void giveBack(Binding&& binding);
    c10::IValue predict(PredictionMode mode, const Binding& binding);
    c10::IValue predictWithPolicy(const Binding& binding);
    void waitUntilNoneInFlight();
    // Finds the method that runs (forward or the named function) and its argument names.
    void bindMethod();
    // Reads the declared input shapes and types and whether the graph holds quantised layers.
    void readDeclarations();
};

namespace {

// Freezes the loaded module and rewrites it for inference, keeping every function it exports and
// the declarations the session reads. When freezing fails the module stays as it was loaded.
bool freezeForInference(torch::jit::Module& module, GraphPreparation preparation, bool quantised) {
    std::vector<std::string> kept;
    for (const torch::jit::Method& method : module.get_methods()) {
        if (method.name() != "forward" && !method.name().starts_with("__")) kept.push_back(method.name());
    }
    try {
        torch::jit::Module frozen = torch::jit::freeze(module, kept, true);
        if (preparation == GraphPreparation::frozenForInference) {
            module = torch::jit::optimize_for_inference(frozen, kept);
            return true;
        }
        // The module as loaded goes first, so that it holds none of the weights the passes below
        // replace.
        module = frozen;
    } catch (const std::exception&) {
        return false;  // runs as written: freezing is only a speed-up
    }
    // libtorch's rewrite for inference less its last step, which stores a transposed copy of every
    // Linear weight; where the processor runs our kernel, the convolutions and the Linear layers
    // take their weights packed for it instead, each stored weight let go once packed, and so do
    // the quantised ones where our int8 kernel runs them, and in a quantised graph the convolutions
    // over channels too; attention goes to our kernel. Each step leaves a graph that runs: one that
    // fails leaves the module frozen with the steps before it.
    try {
        packConvolutions(module, quantised);
        kept.push_back("forward");
        for (const std::string& name : kept) {
            std::shared_ptr<torch::jit::Graph> graph = module.get_method(name).graph();
            torch::jit::FuseFrozenConvAddRelu(graph);
            torch::jit::ConvertFrozenOpsToMKLDNN(graph);
        }
        packLinearLayers(module);
        packInt8LinearLayers(module);
        packAttention(module);
    } catch (const std::exception&) {
    }
    return true;
}

void collectDynamicLinears(torch::jit::Block* block, std::vector<torch::jit::Node*>& found) {
    static const auto linearDynamic = c10::Symbol::fromQualString("quantized::linear_dynamic");
    for (torch::jit::Node* node : block->nodes()) {
        if (node->kind() == linearDynamic && node->inputs().size() >= 3) found.push_back(node);
        for (torch::jit::Block* inner : node->blocks()) collectDynamicLinears(inner, found);
    }
}

// Quantised Linear layers as libtorch writes them ask for 7-bit activations (reduce_range), which
// keeps the 16-bit intermediate sums of processors without the 8-bit dot-product instructions from
// saturating. With those instructions the sums are 32-bit from the start, and the lost bit doubles
// the activations' rounding error: over a 24-layer encoder, 3.5 % of the output against 2.3 %.
// Every method's graph (the module's own and its submodules') asks for the full 8 bits instead.
// Runs before a graph's first call, which is when libtorch compiles it.
void quantiseActivationsToFullRange(const torch::jit::Module& module) {
    for (const torch::jit::Module& child : module.modules()) {
        for (const torch::jit::Method& method : child.get_methods()) {
            const std::shared_ptr<torch::jit::Graph> graph = method.graph();
            std::vector<torch::jit::Node*> linears;
            collectDynamicLinears(graph->block(), linears);
            torch::jit::Value* fullRange = nullptr;
            for (torch::jit::Node* node : linears) {
                const std::optional<c10::IValue> reduceRange = torch::jit::toIValue(node->input(2));
                if (!reduceRange || !reduceRange->isBool() || !reduceRange->toBool()) continue;
                if (!fullRange) {
                    torch::jit::WithInsertPoint start(graph->block()->nodes().front());
                    fullRange = graph->insertConstant(false);
                }
                node->replaceInput(2, fullRange);
            }
        }
    }
}

}  // namespace

TorchGraph::TorchGraph(const std::string& path, const std::optional<std::string>& functionName,
                                       Predictor predictor, GraphPreparation preparation)
    : impl_(std::make_unique<Impl>()) {
    impl_->functionName = functionName;
    impl_->predictor = predictor ? std::move(predictor)
                                 : Predictor([](PredictionMode, const std::function<void()>& predict) { predict(); });
    graphCall([&] {
        std::error_code error;
        const bool folder = std::filesystem::is_directory(path, error);
        const std::string file = folder ? path + "/model.pt" : path;
        // A named pipe would block the loader and a link to a device would be read without end.
        requireRegularFile(file);
        impl_->module = torch::jit::load(file);
        impl_->module.eval();
        // Read before freezing, which folds the layers' types away.
        impl_->readDeclarations();
        if (preparation != GraphPreparation::asWritten) {
            impl_->frozen = freezeForInference(impl_->module, preparation, impl_->quantised);
        }
        if (impl_->quantised && int8ProductsAddInFullWidth()) quantiseActivationsToFullRange(impl_->module);
        impl_->bindMethod();
    });
}

TorchGraph::TorchGraph(const TorchGraph& graph, const std::string& functionName)
    : impl_(std::make_unique<Impl>()) {
    const Impl& shared = *graph.impl_;
    impl_->functionName = functionName;
    impl_->predictor = shared.predictor;
    impl_->module = shared.module;
    impl_->declaredShapes = shared.declaredShapes;
    impl_->declaredTypes = shared.declaredTypes;
    impl_->quantised = shared.quantised;
    impl_->frozen = shared.frozen;
    graphCall([&] { impl_->bindMethod(); });
}

std::unique_ptr<LoadedGraph> TorchGraph::function(const std::string& name) const {
    return std::unique_ptr<LoadedGraph>(new TorchGraph(*this, name));
}

std::unique_ptr<GraphBinding> TorchGraph::bind(const std::map<std::string, FloatArray>& inputs,
                                               std::vector<std::pair<std::string, FloatArray>> outputs) {
    return std::make_unique<TorchBinding>(*this, inputs, std::move(outputs));
}

void TorchGraph::Impl::bindMethod() {
    method = module.get_method(functionName.value_or("forward"));
    const auto& arguments = method->function().getSchema().arguments();
    for (size_t i = 1; i < arguments.size(); ++i) argumentNames.push_back(arguments[i].name());
}

void TorchGraph::Impl::readDeclarations() {
    if (auto shapes = module.find_method("input_shapes")) {
        for (const auto& entry : (*shapes)({}).toGenericDict()) {
            declaredShapes[entry.key().toStringRef()] = entry.value().toIntVector();
        }
    }
    for (const auto& child : module.modules()) {
        const auto name = child.type()->name();
        if (name && name->qualifiedName().find(".quantized.") != std::string::npos) {
            quantised = true;
            break;
        }
    }
    if (auto types = module.find_method("input_dtypes")) {
        for (const auto& entry : (*types)({}).toGenericDict()) {
            declaredTypes[entry.key().toStringRef()] = entry.value().toStringRef();
        }
    }
}

TorchGraph::~TorchGraph() = default;

bool TorchGraph::holdsQuantisedLayers() const { return impl_->quantised; }

const std::optional<std::string>& TorchGraph::functionName() const { return impl_->functionName; }

bool TorchGraph::frozen() const { return impl_->frozen; }

TorchScriptSession::Statistics TorchGraph::statistics() const {
    std::lock_guard guard(impl_->lock);
    return {impl_->bindingsMade, static_cast<int64_t>(impl_->idle.size()), impl_->inFlight,
            impl_->refusedConcurrency};
}

const std::map<std::string, std::vector<int64_t>>& TorchGraph::declaredInputShapes() const {
    return impl_->declaredShapes;
}

ArrayType TorchGraph::Impl::arrayTypeFor(const std::string& name, const Tensor& tensor) const {
    switch (tensor.element()) {
    case TensorElement::int32: return ArrayType::int32;
    case TensorElement::int64:
        throw InferenceError::invalidTensor("Core ML takes int32, not int64; export the model accordingly");
    case TensorElement::float32: break;
    }
    auto declared = declaredTypes.find(name);
    return declared != declaredTypes.end() && declared->second == "float16" ? ArrayType::float16 : ArrayType::float32;
}

// Element types take part in the match: a float run and an int32 run of the same input need
// arrays of different types.
std::optional<Binding> TorchGraph::Impl::takeIdle(const std::map<std::string, Tensor>& inputs) {
    std::vector<ArrayType> wanted;
    for (const auto& [name, tensor] : inputs) {
        if (tensor.element() == TensorElement::int64) return std::nullopt;
        wanted.push_back(arrayTypeFor(name, tensor));
    }
    std::lock_guard guard(lock);
    for (auto binding = idle.begin(); binding != idle.end(); ++binding) {
        if (binding->arrays.size() != inputs.size()) continue;
        bool fits = true;
        size_t index = 0;
        for (const auto& [name, tensor] : inputs) {
            auto array = binding->arrays.find(name);
            if (array == binding->arrays.end() || array->second.shape != tensor.shape() ||
                array->second.type != wanted[index++]) {
                fits = false;
                break;
            }
        }
        if (fits) {
            Binding taken = std::move(*binding);
            idle.erase(binding);
            return taken;
        }
    }
    return std::nullopt;
}

Binding TorchGraph::Impl::makeBinding(const std::map<std::string, Tensor>& inputs) {
    Binding binding;
    for (const auto& [name, tensor] : inputs) {
        const ArrayType type = arrayTypeFor(name, tensor);
        const auto options = at::TensorOptions().dtype(type == ArrayType::int32 ? at::kInt : at::kFloat);
        // A structured binding cannot be captured in C++17 (clang holds to that).
        at::Tensor storage = graphCall([&, &input = tensor] { return at::empty(input.shape(), options); });
        binding.arrays.emplace(name, Array{type, tensor.shape(), std::move(storage)});
    }
    std::lock_guard guard(lock);
    ++bindingsMade;
    return binding;
}

namespace {

// Graphs compute in single precision: a half input is rounded to half and widened again.
void fill(Binding& binding, const std::map<std::string, Tensor>& inputs) {
    for (const auto& [name, tensor] : inputs) {
        Array& array = binding.arrays.at(name);
        const auto& bytes = tensor.bytes();
        if (array.type == ArrayType::float16) {
            float* values = array.storage.data_ptr<float>();
            const size_t count = bytes.size() / sizeof(float);
            for (size_t i = 0; i < count; ++i) {
                float value;
                std::memcpy(&value, bytes.data() + i * sizeof(float), sizeof value);
                values[i] = roundedToHalf(value);
            }
        } else if (!bytes.empty()) {
            std::memcpy(array.storage.data_ptr(), bytes.data(), bytes.size());
        }
    }
}

}  // namespace

void TorchGraph::Impl::giveBack(Binding&& binding) {
    std::lock_guard guard(lock);
    if (idle.size() <= 7) idle.push_back(std::move(binding));
}

c10::IValue TorchGraph::Impl::predict(PredictionMode mode, const Binding& binding) {
    c10::IValue result;
    predictor(mode, [&] {
        result = graphCall([&] {
            c10::InferenceMode inference;
            torch::jit::Kwargs arguments;
            for (const auto& name : argumentNames) {
                auto array = binding.arrays.find(name);
                if (array != binding.arrays.end()) arguments.emplace(name, array->second.storage);
            }
            return (*method)({}, arguments);
        });
    });
    return result;
}

void TorchGraph::Impl::waitUntilNoneInFlight() {
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (inFlight == 0) return;
        }
        usleep(1000);
    }
}

c10::IValue TorchGraph::Impl::predictWithPolicy(const Binding& binding) {
    bool serial;
    {
        std::lock_guard guard(lock);
        serial = refusedConcurrency;
        if (!serial) ++inFlight;
    }
    if (!serial) {
        std::exception_ptr first;
        try {
            c10::IValue result = predict(PredictionMode::concurrent, binding);
            std::lock_guard guard(lock);
            --inFlight;
            return result;
        } catch (...) {
            first = std::current_exception();
        }
        {
            std::lock_guard guard(lock);
            --inFlight;
        }
        {
            std::lock_guard guard(lock);
            refusedConcurrency = true;
        }
        std::lock_guard single(alone);
        waitUntilNoneInFlight();
        try {
            return predict(PredictionMode::serial, binding);
        } catch (...) {
            std::rethrow_exception(first);
        }
    }
    std::lock_guard single(alone);
    waitUntilNoneInFlight();
    return predict(PredictionMode::serial, binding);
}

std::vector<Tensor> TorchGraph::run(const std::map<std::string, Tensor>& inputs,
                                    const std::vector<std::string>& outputs) {
    std::optional<Binding> taken = impl_->takeIdle(inputs);
    Binding binding = taken ? std::move(*taken) : impl_->makeBinding(inputs);
    fill(binding, inputs);

    // The outputs are read before the binding goes back: a graph may hand an input array back
    // as an output, and the next run would overwrite it.
    std::vector<Tensor> tensors;
    try {
        const c10::IValue result = impl_->predictWithPolicy(binding);
        std::map<std::string, at::Tensor> named;
        if (result.isGenericDict()) {
            for (const auto& entry : result.toGenericDict()) {
                if (entry.key().isString() && entry.value().isTensor()) {
                    named.emplace(entry.key().toStringRef(), entry.value().toTensor());
                }
            }
        }
        for (const auto& name : outputs) {
            auto found = named.find(name);
            if (found == named.end()) throw missingOutput(name);
            tensors.push_back(graphCall([&] { return tensorFromOutput(found->second); }));
        }
    } catch (...) {
        impl_->giveBack(std::move(binding));
        throw;
    }
    impl_->giveBack(std::move(binding));
    return tensors;
}

}  // namespace tovik::graphs

namespace tovik {

OutputShapeMismatch::OutputShapeMismatch(std::string output, std::vector<int64_t> returned,
                                         std::vector<int64_t> expected)
    : std::runtime_error("the model returned " + output + " of shape " + shapeText(returned) + ", expected " +
                         shapeText(expected)),
      output(std::move(output)),
      returned(std::move(returned)),
      expected(std::move(expected)) {}

}  // namespace tovik

namespace tovik::graphs {

struct TorchBinding::Impl {
    TorchGraph::Impl& session;
    Binding binding;
    std::vector<std::pair<std::string, FloatArray>> outputs;
};

TorchBinding::TorchBinding(TorchGraph& session, const std::map<std::string, FloatArray>& inputs,
                   std::vector<std::pair<std::string, FloatArray>> outputs)
    : impl_(std::make_unique<Impl>(Impl{*session.impl_, {}, std::move(outputs)})) {
    for (const auto& [name, array] : inputs) {
        at::Tensor wrapped = graphCall([&, &input = array] {
            return at::from_blob(input.data, input.shape, at::TensorOptions().dtype(at::kFloat));
        });
        impl_->binding.arrays.emplace(name, Array{ArrayType::float32, array.shape, std::move(wrapped)});
    }
}

TorchBinding::~TorchBinding() = default;

void TorchBinding::run() {
    const c10::IValue result = impl_->session.predictWithPolicy(impl_->binding);
    const auto dictionary = result.isGenericDict()
                                ? result.toGenericDict()
                                : c10::impl::GenericDict(c10::StringType::get(), c10::TensorType::get());
    for (auto& [name, array] : impl_->outputs) {
        auto found = dictionary.find(c10::IValue(name));
        if (found == dictionary.end() || !found->value().isTensor()) {
            throw missingOutput(name);
        }
        const at::Tensor output = found->value().toTensor();
        std::vector<int64_t> shape(output.sizes().begin(), output.sizes().end());
        if (shape != array.shape) throw OutputShapeMismatch(name, std::move(shape), array.shape);
        graphCall([&, &destination = array] {
            const at::Tensor values = output.to(at::kFloat).contiguous();
            const float* from = values.data_ptr<float>();
            std::copy(from, from + values.numel(), destination.data);
            roundToHalf(std::span<float>(destination.data, static_cast<size_t>(values.numel())));
        });
    }
}

namespace {

class TorchRuntime final : public GraphRuntime {
public:
    std::string prepare(Int8Products products, KernelChoice kernels) override {
        static const std::string message = [products, kernels] {
            // No intra-op thread count is set here: libtorch keeps one per thread, and each thread
            // that runs graphs sets its own share of the cores (setThreads).
            chooseOperatorForms(kernels == KernelChoice::avx2Forms ? avx2KernelForms() : fastestKernelForms());
            if (products == Int8Products::ownWhereSupported) installInt8LinearKernel();
            installBoundedEncoderLayer();
            const auto& engines = at::globalContext().supportedQEngines();
            if (std::find(engines.begin(), engines.end(), at::QEngine::ONEDNN) != engines.end()) {
                at::globalContext().setQEngine(at::QEngine::ONEDNN);
                return std::string();
            }
            return "this libtorch has no oneDNN quantised engine; quantised graphs run on " +
                   c10::toString(at::globalContext().qEngine()) + ", which is slower";
        }();
        return message;
    }

    void setThreads(int64_t threads) override {
        const int wanted = static_cast<int>(std::clamp<int64_t>(threads, 1, 1024));
        if (at::get_num_threads() != wanted) at::set_num_threads(wanted);
    }

    int64_t threads() override { return at::get_num_threads(); }

    bool floatKernelHere() override { return floatLinearSupported(); }

    std::unique_ptr<LoadedGraph> open(const std::string& path, const std::optional<std::string>& functionName,
                                      Predictor predictor, GraphPreparation preparation) override {
        return std::make_unique<TorchGraph>(path, functionName, std::move(predictor), preparation);
    }
};

}  // namespace

}  // namespace tovik::graphs

extern "C" __attribute__((visibility("default"))) tovik::graphs::GraphRuntime* tovik_graph_runtime() {
    static tovik::graphs::TorchRuntime runtime;
    return &runtime;
}
