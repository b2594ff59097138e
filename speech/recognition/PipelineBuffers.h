// The tensors a recogniser reads and writes: per encode slot the mel and encoder
// inputs and outputs, and the shared decode-step inputs and outputs of every lane.
#pragma once

#include "speech/recognition/RecogniserAssets.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tovik {

// One graph tensor, row-major in the order of its shape, zero-filled when made. Its storage never
// moves while the buffer lives, so a graph can be handed it once and read it on every run.
template <typename Value>
class GraphBuffer {
public:
    // Throws SayoError invalidModel when the shape is negative or too large to hold.
    explicit GraphBuffer(std::vector<int64_t> shape);

    const std::vector<int64_t>& shape() const { return shape_; }
    int64_t count() const { return static_cast<int64_t>(values_.size()); }
    Value* data() { return values_.data(); }
    const Value* data() const { return values_.data(); }
    std::span<Value> values() { return values_; }
    std::span<const Value> values() const { return values_; }

    // Values of one entry of the first dimension (a lane, or a window of a batch).
    int64_t rowCount() const;
    std::span<Value> row(int64_t index) { return values().subspan(rowOffset(index), static_cast<size_t>(rowCount())); }
    std::span<const Value> row(int64_t index) const {
        return values().subspan(rowOffset(index), static_cast<size_t>(rowCount()));
    }

    // A new zero-filled buffer of this shape with the first dimension replaced.
    GraphBuffer narrowed(int64_t lanes) const;

private:
    size_t rowOffset(int64_t index) const { return static_cast<size_t>(index * rowCount()); }
    std::vector<int64_t> shape_;
    std::vector<Value> values_;
};

// 16-bit IEEE 754 half floats: the encode slots' tensors and the encoder output the run keeps.
using HalfBuffer = GraphBuffer<uint16_t>;
// The decode step's tensors in the graphs' own single precision, wrapped once for every step.
// Every value in them is a half value: they are filled from half floats (the embedding table,
// the encoder output) and from the step's outputs, which are rounded to half as they come back.
using StepBuffer = GraphBuffer<float>;

extern template class GraphBuffer<uint16_t>;
extern template class GraphBuffer<float>;

// Most encode slots a recogniser keeps, whatever SAYO_ENCODE_DEPTH asks for.
constexpr int64_t maxEncodeSlots = 64;

// Slots for an encode depth: at least 1, at most maxEncodeSlots.
int64_t encodeSlotCount(int64_t depth);

struct PipelineBuffers {
    // One encode slot's tensors.
    struct Frontend {
        HalfBuffer rows;     // [B, hop_length, 1, n_rows]      mel input "audio_rows"
        HalfBuffer melMask;  // [B, 1, 1, valid_frames]         mel input "mel_mask"
        HalfBuffer keyBias;  // [B, enc_frames, 1, 1]           encoder input "key_bias"
        HalfBuffer melOut;   // [B, n_mels, 1, valid_frames]    mel output "mel", encoder input "mel"
        HalfBuffer encOut;   // [B, joint_hidden, 1, enc_frames] encoder output "enc_proj"
    };

    // Batch and slots are raised to at least 1, slots capped at maxEncodeSlots. Throws SayoError
    // invalidModel when the tensors are too large to allocate.
    PipelineBuffers(const Configuration& configuration, int64_t lanes, int64_t batch, int64_t slots);

    std::vector<Frontend> slots;
    HalfBuffer padMask;    // [B, 1, 1, enc_frames], every value 1.0, encoder input "pad_mask" of every slot
    StepBuffer embed;      // [L, pred_hidden, 1, 1]          decode-step input "embed"
    StepBuffer hIn;        // [L, S, 1, 1]                    "h_in"
    StepBuffer cIn;        // [L, S, 1, 1]                    "c_in"
    StepBuffer encStep;    // [L, joint_hidden, 1, decode_width] "enc_step"
    StepBuffer logitsOut;  // [L, C, 1, decode_width]         decode-step output "logits"
    StepBuffer hOut;       // [L, S, 1, 1]                    "h_out"
    StepBuffer cOut;       // [L, S, 1, 1]                    "c_out"
};

}  // namespace tovik
