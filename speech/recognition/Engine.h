// What the recogniser asks of the engine that runs its graphs: encode a window into encoder
// frames, and run one decode step for the busy lanes over the shared step buffers.
#pragma once

#include <cstdint>
#include <span>

namespace tovik {

class Engine {
public:
    virtual ~Engine() = default;

    virtual int64_t decodeLanes() const = 0;
    virtual int64_t encodeBatch() const = 0;
    virtual bool reducesInGraph() const = 0;
    virtual bool decodeRunsBesideEncoder() const = 0;

    // Encodes the windows (at most encodeBatch, each its samples at the model rate) in the slot,
    // then copies each window's enc_frames x joint_hidden half floats (channel-major) to
    // destination + i x enc_frames x joint_hidden. One slot serves one encode at a time; encodes
    // on different slots may run at once.
    virtual void encode(std::span<const std::span<const float>> windows, int64_t slot,
                        std::span<uint16_t> destination) = 0;

    // One decode step for the busy lanes, given in ascending order: reads their rows of the
    // shared embed, h_in, c_in and enc_step buffers and writes their rows of logits, h_out, c_out.
    virtual void runDecodeStep(std::span<const int64_t> activeLanes) = 0;
};

}  // namespace tovik
