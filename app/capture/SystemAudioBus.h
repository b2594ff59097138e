// The system-audio channel without this program's own sound: the sum of the other programs'
// streams into the recorded output, each heard on its own, laid on the timeline of the output's
// monitor. The monitor says when the output runs and for how long; what it carries is left
// unheard, since it holds this program's own streams too (the mark sound, the player, the
// self-test's tone). Runs on the sound server's callback thread with preallocated buffers only;
// slots are opened and closed, and the bus reset, while no callback can run.
#pragma once

#include "app/capture/CaptureMixer.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tovik {

class SystemAudioBus {
public:
    // Streams heard at once; further ones are left out of the recording.
    static constexpr int slotLimit = 16;
    // How long the monitor's audio waits for a stream that is still playing to deliver the same
    // moment. Every stream of the output is mixed in the same pass, so they arrive together but
    // for the delivery jitter of a busy machine.
    static constexpr uint64_t inputWait = 150'000'000;  // ns
    // The longest the monitor's audio waits at all.
    static constexpr uint64_t holdLimit = 300'000'000;  // ns

    SystemAudioBus(CaptureMixer& mixer, double sampleRate);
    SystemAudioBus(const SystemAudioBus&) = delete;
    SystemAudioBus& operator=(const SystemAudioBus&) = delete;

    // While no callback runs: a new monitor with this many channels; every slot is closed and
    // whatever was waiting is dropped.
    void reset(uint32_t channels);
    // While no callback runs: a slot for one stream's deliveries (its target for inputArrived);
    // none when every slot is taken.
    void* openSlot();
    void closeSlot(void* slot);

    // Record-stream handlers (callback thread). The monitor's target is the bus.
    static void monitorArrived(void* bus, const float* samples, size_t bytes, uint32_t channels, uint64_t captured);
    static void monitorPaused(void* bus, bool paused);
    static void inputArrived(void* slot, const float* samples, size_t bytes, uint32_t channels, uint64_t captured);
    // While no callback runs: everything waiting goes to the mixer (at the end of a recording).
    void flush();

    // For measurements, from any thread: the longest time the monitor's audio waited for the
    // streams, and the frames of streams that came too late for their moment.
    uint64_t longestHold() const { return longestHold_.load(std::memory_order_relaxed); }
    int64_t lateFrames() const { return lateFrames_.load(std::memory_order_relaxed); }

private:
    struct Slot {
        SystemAudioBus* bus = nullptr;
        bool open = false;
        bool delivered = false;
        int64_t cursor = 0;        // frame just after its latest audio
        uint64_t lastArrival = 0;  // host time of its latest delivery
    };
    struct Span {
        int64_t start = 0;
        int64_t frames = 0;
        uint64_t captured = 0;
        uint64_t arrival = 0;
    };

    int64_t frameOf(uint64_t hostTime) const;
    void addInput(Slot& slot, const float* samples, size_t bytes, uint32_t channels, uint64_t captured);
    void addMonitor(size_t bytes, uint32_t channels, uint64_t captured);
    void emitReady(uint64_t now, bool all);
    void emitSpan(const Span& span);
    // Clears the frames between the last emitted one and `frame`, and moves past them.
    void advanceTo(int64_t frame);
    float* cell(int64_t frame) { return mix_.get() + static_cast<size_t>(frame % capacity_) * channels_; }

    CaptureMixer& mixer_;
    double sampleRate_;
    uint32_t channels_ = 2;
    int64_t capacity_;            // frames of the mix
    std::unique_ptr<float[]> mix_;  // capacity_ × channels_, summed streams by frame
    size_t mixFloats_ = 0;
    std::unique_ptr<float[]> out_;  // mixFrameLimit × channels_
    int64_t emitted_ = 0;           // frames before this one went to the mixer
    bool started_ = false;          // whether emitted_ is set
    int64_t monitorCursor_ = 0;
    bool monitorStarted_ = false;
    static constexpr int spanLimit = 512;
    std::array<Span, spanLimit> spans_;
    int spanStart_ = 0;
    int spanCount_ = 0;
    std::array<Slot, slotLimit> slots_;
    std::atomic<uint64_t> longestHold_{0};
    std::atomic<int64_t> lateFrames_{0};
};

}  // namespace tovik
