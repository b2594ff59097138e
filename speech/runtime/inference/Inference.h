// The vocabulary every graph runtime of the speech engine shares: tensors in and out of a graph,
// the processors a session may use, the inference errors and the session interface.
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

enum class TensorElement { int32, int64, float32 };

std::string_view rawValue(TensorElement element);
// Exactly "int32", "int64" or "float32"; any other text (other case included) gives none.
std::optional<TensorElement> tensorElement(std::string_view raw);
int64_t byteWidth(TensorElement element);

// Values packed row-major (last dimension fastest) in native little-endian form.
class Tensor {
public:
    using Element = TensorElement;

    // Copies the values. Their count must equal the product of the shape (1 for an empty shape)
    // and no dimension may be negative; a mismatch is the caller's mistake (std::invalid_argument).
    static Tensor float32(const std::vector<float>& values, std::vector<int64_t> shape);
    static Tensor int32(const std::vector<int32_t>& values, std::vector<int64_t> shape);
    static Tensor int64(const std::vector<int64_t>& values, std::vector<int64_t> shape);

    // Validating form: a non-empty shape of dimensions ≥ 1 whose product times the element width
    // equals the byte count; otherwise InferenceError invalidTensor.
    Tensor(Element element, std::vector<int64_t> shape, std::vector<uint8_t> bytes);

    Element element() const { return element_; }
    const std::vector<int64_t>& shape() const { return shape_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    int64_t elementCount() const;

    // The values when the element type matches; never converted between types.
    std::optional<std::vector<float>> floats() const;
    std::optional<std::vector<int32_t>> int32s() const;
    std::optional<std::vector<int64_t>> int64s() const;

private:
    Tensor() = default;
    Element element_ = Element::float32;
    std::vector<int64_t> shape_;
    std::vector<uint8_t> bytes_;
};

// The shape as "[2, 3]".
std::string shapeText(const std::vector<int64_t>& shape);

// For callers that copy an output into a buffer sized in advance: another shape fails the run
// with InferenceError runFailed instead of running past the buffer.
void requireOutputShape(const Tensor& output, const std::string& name, const std::vector<int64_t>& expected);

// The processors a caller asks a graph to run on. Graphs run on the processor here whatever is
// asked; the choice stays in the session factory's interface for the callers that state it.
enum class ComputeUnits { all, cpuAndAccelerator, cpuOnly };

class InferenceError : public MessageError {
public:
    enum class Kind { invalidTensor, sessionUnavailable, runFailed };

    static InferenceError invalidTensor(std::string text) { return {Kind::invalidTensor, std::move(text)}; }
    static InferenceError sessionUnavailable(std::string text) { return {Kind::sessionUnavailable, std::move(text)}; }
    static InferenceError runFailed(std::string text) { return {Kind::runFailed, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const std::string& message() const override { return message_; }

private:
    InferenceError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
    std::string message_;
};

// The caller tag bound to the current thread for a stretch of inference calls. Work that a
// caller fans out to other threads carries the tag along (ParallelRuns does).
namespace InferenceContext {
std::optional<std::string> caller();

class CallerScope {
public:
    explicit CallerScope(std::optional<std::string> caller);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    std::optional<std::string> previous_;
};
}  // namespace InferenceContext

// An opened graph. Shared by every thread that holds it; all operations may run at once.
class InferenceSession {
public:
    virtual ~InferenceSession() = default;

    // One tensor per requested output name, in the order of the request.
    virtual std::vector<Tensor> run(const std::map<std::string, Tensor>& inputs,
                                    const std::vector<std::string>& outputs,
                                    const std::optional<std::string>& caller) = 0;
    // The same with the caller tag of the current thread.
    std::vector<Tensor> run(const std::map<std::string, Tensor>& inputs, const std::vector<std::string>& outputs) {
        return run(inputs, outputs, InferenceContext::caller());
    }
    // The last dimension of the input's declared shape when it is declared and at least 1.
    virtual std::optional<int64_t> lastInputDimension(const std::string& name) const = 0;
    virtual bool runsConcurrently() const = 0;
};

}  // namespace tovik
