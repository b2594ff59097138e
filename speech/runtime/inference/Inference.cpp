/*
 * Stores tensors as raw bytes with an element type and a shape, and turns them back into typed
 * vectors on request. The typed factories pack values after checking them against the shape, while
 * the constructor takes bytes that are already packed and checks their size more strictly. Shape
 * errors, from construction or from a model's output, are worded through `shapeText`. Alongside
 * this, a per-thread caller name is set and restored by nested scopes.
 */
#include "speech/runtime/inference/Inference.h"

#include <cstring>
#include <stdexcept>

namespace tovik {

std::string_view rawValue(TensorElement element) {
    switch (element) {
    case TensorElement::int32: return "int32";
    case TensorElement::int64: return "int64";
    case TensorElement::float32: return "float32";
    }
    // Reached only by a value outside the enumeration, since the cases above return.
    return "float32";
}

// The inverse of rawValue. Matching is exact, so "Float32" or any other text gives none.
std::optional<TensorElement> tensorElement(std::string_view raw) {
    if (raw == "int32") return TensorElement::int32;
    if (raw == "int64") return TensorElement::int64;
    if (raw == "float32") return TensorElement::float32;
    return std::nullopt;
}

int64_t byteWidth(TensorElement element) { return element == TensorElement::int64 ? 8 : 4; }

// Gives "[1, 80, 300]" for three dimensions and "[]" for an empty shape.
std::string shapeText(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

namespace {

// The number of values of a shape whose dimensions are all ≥ 0, or none when it overflows.
std::optional<int64_t> checkedCount(const std::vector<int64_t>& shape) {
    // Starting from 1 makes an empty shape hold one value, a scalar. A dimension of 0 makes the
    // count 0.
    int64_t count = 1;
    for (int64_t dimension : shape) {
        if (dimension < 0 || __builtin_mul_overflow(count, dimension, &count)) return std::nullopt;
    }
    return count;
}

// The values must fill the shape exactly: 6 floats fit [2, 3] and become 24 bytes, while 5 throw
// std::invalid_argument. The bytes keep the machine's own order.
template <typename T>
std::vector<uint8_t> packed(const std::vector<T>& values, const std::vector<int64_t>& shape) {
    auto count = checkedCount(shape);
    if (!count || *count != static_cast<int64_t>(values.size())) {
        throw std::invalid_argument("tensor values do not fill the shape " + shapeText(shape));
    }
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    // An empty vector's data pointer may be null, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The caller must have checked the element type, because the bytes carry no type of their own.
// Copying also avoids reading them through a pointer of another type.
template <typename T>
std::vector<T> unpacked(const std::vector<uint8_t>& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

}  // namespace

Tensor Tensor::float32(const std::vector<float>& values, std::vector<int64_t> shape) {
    Tensor tensor;
    tensor.element_ = Element::float32;
    // `packed` has to see the shape before the next line moves it away; the other two factories
    // depend on the same order.
    tensor.bytes_ = packed(values, shape);
    tensor.shape_ = std::move(shape);
    return tensor;
}

Tensor Tensor::int32(const std::vector<int32_t>& values, std::vector<int64_t> shape) {
    Tensor tensor;
    tensor.element_ = Element::int32;
    tensor.bytes_ = packed(values, shape);
    tensor.shape_ = std::move(shape);
    return tensor;
}

Tensor Tensor::int64(const std::vector<int64_t>& values, std::vector<int64_t> shape) {
    Tensor tensor;
    tensor.element_ = Element::int64;
    tensor.bytes_ = packed(values, shape);
    tensor.shape_ = std::move(shape);
    return tensor;
}

// Stricter than the factories: an empty shape or a dimension below 1 is refused, and the failure
// is an InferenceError rather than std::invalid_argument.
Tensor::Tensor(Element element, std::vector<int64_t> shape, std::vector<uint8_t> bytes)
    : element_(element), shape_(std::move(shape)), bytes_(std::move(bytes)) {
    bool fits = !shape_.empty();
    // Starting from the element width makes the product a byte count: float32 with [2, 3] goes 4,
    // 8, 24 and needs exactly 24 bytes.
    int64_t size = byteWidth(element_);
    for (int64_t dimension : shape_) {
        if (dimension < 1 || __builtin_mul_overflow(size, dimension, &size)) fits = false;
        if (!fits) break;
    }
    if (!fits || size != static_cast<int64_t>(bytes_.size())) {
        throw InferenceError::invalidTensor("shape " + shapeText(shape_) + " of " + std::string(rawValue(element_)) +
                                            " does not match " + std::to_string(bytes_.size()) + " bytes");
    }
}

// Derived from the stored bytes, which were matched to the shape at construction, so no product
// has to be recomputed.
int64_t Tensor::elementCount() const { return static_cast<int64_t>(bytes_.size()) / byteWidth(element_); }

// Returns a copy, and none for another element type; integers are not converted to floats.
std::optional<std::vector<float>> Tensor::floats() const {
    if (element_ != Element::float32) return std::nullopt;
    return unpacked<float>(bytes_);
}

std::optional<std::vector<int32_t>> Tensor::int32s() const {
    if (element_ != Element::int32) return std::nullopt;
    return unpacked<int32_t>(bytes_);
}

std::optional<std::vector<int64_t>> Tensor::int64s() const {
    if (element_ != Element::int64) return std::nullopt;
    return unpacked<int64_t>(bytes_);
}

// Compares rank as well as sizes, so [1, 5] does not pass for [5] although both hold five values.
void requireOutputShape(const Tensor& output, const std::string& name, const std::vector<int64_t>& expected) {
    if (output.shape() != expected) {
        throw InferenceError::runFailed("the model returned '" + name + "' with shape " + shapeText(output.shape()) +
                                        " where " + shapeText(expected) + " was expected");
    }
}

namespace {

std::string prefix(InferenceError::Kind kind) {
    switch (kind) {
    case InferenceError::Kind::invalidTensor: return "Invalid tensor: ";
    case InferenceError::Kind::sessionUnavailable: return "Inference session unavailable: ";
    case InferenceError::Kind::runFailed: return "Inference failed: ";
    }
    return "";
}

// Each thread has its own value, initially none. Work handed to another thread does not see the
// caller bound here.
thread_local std::optional<std::string> boundCaller;

}  // namespace

// `message_` is built from the member `text_` because the parameter has been moved from by then.
// Members are initialised in declaration order, so `text_` must stay declared before `message_`.
InferenceError::InferenceError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), message_(prefix(kind) + text_) {}

namespace InferenceContext {

std::optional<std::string> caller() { return boundCaller; }

// Saves the current caller and installs the new one. Passing none hides an outer caller for the
// life of the scope.
CallerScope::CallerScope(std::optional<std::string> caller) : previous_(std::move(boundCaller)) {
    boundCaller = std::move(caller);
}

// Puts back what the constructor found, so scopes must end in reverse order on the thread that
// opened them. With "a" outside and "b" inside, leaving the inner scope makes "a" current again.
CallerScope::~CallerScope() { boundCaller = std::move(previous_); }

}  // namespace InferenceContext

}  // namespace tovik
