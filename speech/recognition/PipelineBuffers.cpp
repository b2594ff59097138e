/*
 * Sizes and allocates the tensors handed to the graphs, refusing shapes that are negative,
 * overflow or add up to too much. Every GraphBuffer passes elementCount for its own limit, and
 * PipelineBuffers first has checkTotal add up the whole set, so an oversized model is refused
 * before its first tensor is allocated. Size limits and failed value allocations end in the same
 * invalidModel error.
 */
#include "speech/recognition/PipelineBuffers.h"

#include "speech/recognition/SayoError.h"
#include "speech/runtime/inference/HalfFloat.h"

#include <algorithm>
#include <new>

namespace tovik {

namespace {

// 2^28 values per tensor (512 MiB of half floats, 1 GiB of floats): beyond it a folder is broken
// or hostile, and Linux would rather kill the process than fail the allocation.
constexpr int64_t maxElements = int64_t(1) << 28;

SayoError tooLarge() { return SayoError::invalidModel("model needs buffers too large to allocate"); }

// An empty shape counts as 1 element. The limit is tested after each factor, so {2^20, 2^20, 0}
// throws although its full product is 0.
int64_t elementCount(const std::vector<int64_t>& shape) {
    int64_t count = 1;
    for (int64_t dimension : shape) {
        if (dimension < 0 || __builtin_mul_overflow(count, dimension, &count) || count > maxElements) throw tooLarge();
    }
    return count;
}

}  // namespace

template <typename Value>
GraphBuffer<Value>::GraphBuffer(std::vector<int64_t> shape) : shape_(std::move(shape)) {
    const int64_t count = elementCount(shape_);
    try {
        values_.assign(static_cast<size_t>(count), Value(0));
    } catch (const std::bad_alloc&) {
        throw tooLarge();
    }
}

template <typename Value>
int64_t GraphBuffer<Value>::rowCount() const {
    // With a first dimension of 0 the division below would fail; count() is 0 there, and 1 for an
    // empty shape.
    if (shape_.empty() || shape_[0] == 0) return count();
    return count() / shape_[0];
}

template <typename Value>
GraphBuffer<Value> GraphBuffer<Value>::narrowed(int64_t lanes) const {
    std::vector<int64_t> shape = shape_;
    if (!shape.empty()) shape[0] = lanes;
    return GraphBuffer(std::move(shape));
}

template class GraphBuffer<uint16_t>;
template class GraphBuffer<float>;

int64_t encodeSlotCount(int64_t depth) { return std::clamp<int64_t>(depth, 1, maxEncodeSlots); }

namespace {

PipelineBuffers::Frontend makeFrontend(const Configuration& c, int64_t batch) {
    // The order must follow Frontend's members: all five share one type, so a swap would compile
    // and give a graph the wrong shape.
    return {HalfBuffer({batch, c.hopLength, 1, c.nRows}), HalfBuffer({batch, 1, 1, c.validFrames}),
            HalfBuffer({batch, c.encFrames, 1, 1}), HalfBuffer({batch, c.nMels, 1, c.validFrames}),
            HalfBuffer({batch, c.jointHidden, 1, c.encFrames})};
}

// All tensors together stay within 2 GiB (2^30 half floats; a float of the decode step counts twice).
void checkTotal(const Configuration& c, int64_t lanes, int64_t batch, int64_t slots) {
    const std::vector<std::vector<int64_t>> perSlot = {{batch, c.hopLength, c.nRows}, {batch, c.validFrames},
                                                       {batch, c.encFrames}, {batch, c.nMels, c.validFrames},
                                                       {batch, c.jointHidden, c.encFrames}};
    // The leading 2 counts a float as two half floats, and the 4 covers hIn, cIn, hOut and cOut,
    // which share a shape. Each grouped product also passes elementCount, so those four together
    // hold at most 2^27 floats.
    const std::vector<std::vector<int64_t>> shared = {
        {batch, c.encFrames},         {2, lanes, c.predHidden},      {2, 4, lanes, c.stateSize()},
        {2, lanes, c.jointHidden, c.decodeWidth}, {2, lanes, c.scoreRows(), c.decodeWidth}};
    int64_t total = 0;
    for (const auto& shape : perSlot) {
        int64_t slotTotal = 0;
        if (__builtin_mul_overflow(elementCount(shape), slots, &slotTotal) ||
            __builtin_add_overflow(total, slotTotal, &total)) {
            throw tooLarge();
        }
    }
    for (const auto& shape : shared) {
        if (__builtin_add_overflow(total, elementCount(shape), &total)) throw tooLarge();
    }
    if (total > 4 * maxElements) throw tooLarge();
}

std::vector<PipelineBuffers::Frontend> makeSlots(const Configuration& c, int64_t lanes, int64_t batch, int64_t slots) {
    // slots is the first member declared, so this runs before padMask and the decode-step tensors
    // are allocated too.
    checkTotal(c, lanes, batch, slots);
    std::vector<PipelineBuffers::Frontend> frontends;
    for (int64_t i = 0; i < slots; ++i) frontends.push_back(makeFrontend(c, batch));
    return frontends;
}

HalfBuffer filled(std::vector<int64_t> shape, float value) {
    HalfBuffer buffer(std::move(shape));
    std::fill(buffer.values().begin(), buffer.values().end(), floatToHalf(value));
    return buffer;
}

}  // namespace

// Batch is raised to 1 for padMask as well, to match the slots' first dimension. lanes is taken as
// given: 0 makes empty decode-step buffers, a negative value throws.
PipelineBuffers::PipelineBuffers(const Configuration& c, int64_t lanes, int64_t batch, int64_t slotCount)
    : slots(makeSlots(c, lanes, std::max<int64_t>(batch, 1), encodeSlotCount(slotCount))),
      padMask(filled({std::max<int64_t>(batch, 1), 1, 1, c.encFrames}, 1.0f)),
      embed({lanes, c.predHidden, 1, 1}),
      hIn({lanes, c.stateSize(), 1, 1}),
      cIn({lanes, c.stateSize(), 1, 1}),
      encStep({lanes, c.jointHidden, 1, c.decodeWidth}),
      logitsOut({lanes, c.scoreRows(), 1, c.decodeWidth}),
      hOut({lanes, c.stateSize(), 1, 1}),
      cOut({lanes, c.stateSize(), 1, 1}) {}

}  // namespace tovik
