// The recorder's input block: merges the microphone and the system audio into two-channel
// frames in the ring, keeps one timeline for both, and updates the statistics. It runs on the
// sound server's callback thread and touches only its preallocated buffers, the ring and atomics.
#pragma once

#include "app/capture/RecorderStats.h"
#include "app/capture/RingBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tovik {

// Largest block the mixer handles in one go; longer deliveries are mixed in pieces.
inline constexpr int64_t mixFrameLimit = 8192;

struct MixedBlock {
    int64_t frames = 0;
    float microphonePeak = 0;
    float systemPeak = 0;
};

// Mixes one block into `out` (2 × mixFrameLimit floats), channel 1 the mean of the microphone's
// channels, channel 2 the mean of the system audio's. The system audio decides the block's
// length (at most mixFrameLimit frames); microphone frames it lacks are 0, extra ones are ignored.
// A block without system audio data yields nothing.
MixedBlock mixBlock(const float* system, uint32_t systemChannels, size_t systemBytes, const float* microphone,
                    uint32_t microphoneChannels, size_t microphoneBytes, bool hasMicrophone, float* out);

class CaptureMixer {
public:
    // When the system audio has captured nothing for this long while the microphone has, and its
    // source is neither suspended nor gone, the microphone drives the timeline. Far longer than
    // any delivery delay of a busy machine.
    static constexpr uint64_t monitorSilenceLimit = 2'000'000'000;  // ns
    // Microphone audio held while the system audio is late: more than the limit above.
    static constexpr double microphoneHoldSeconds = 3;
    // Microphone audio held for the next system-audio block, as a cushion against the two
    // streams' delivery jitter.
    static constexpr int64_t microphoneCushion = 1920;  // 40 ms
    static constexpr int64_t microphoneBacklogLimit = 14'400;  // 300 ms

    CaptureMixer(RingBuffer& ring, RecorderStats& stats, double sampleRate);
    CaptureMixer(const CaptureMixer&) = delete;
    CaptureMixer& operator=(const CaptureMixer&) = delete;

    // Callback thread, or any thread while callbacks cannot run. `captured` is the host time at
    // which the delivery's first frame was captured.
    void systemAudio(const float* samples, size_t bytes, uint32_t channels, uint64_t captured);
    void microphone(const float* samples, size_t bytes, uint32_t channels, uint64_t captured);
    // Callback thread: the system audio's source was suspended or went away (true), or resumed.
    void setSystemAudioPaused(bool paused);

    // While callbacks cannot run: a microphone stream came or went, or the system audio was
    // reconnected; `now` starts the wait for the new system audio's first data, `paused` tells
    // whether its source is suspended (or absent) from the start.
    void setMicrophonePresent(bool present);
    void restartSystemAudio(uint64_t now, bool paused);
    // While callbacks cannot run, at the end: time still waiting for its first audio (a stop
    // before the server delivered anything after a start or rebuild) becomes silence.
    void closeTimeline(uint64_t now);

private:
    void emit(const float* frames, int64_t count, float microphonePeak, float systemPeak, uint64_t now);
    void writeGap(uint64_t blockStart);
    // Into the ring, or counted as dropped.
    void store(const float* frames, int64_t count);
    void flushMicrophoneAlone(uint64_t end);
    uint64_t ticks(int64_t frames) const;
    int64_t takeMicrophone(float* destination, int64_t wanted);
    void pushMicrophone(const float* mono, int64_t count);

    RingBuffer& ring_;
    RecorderStats& stats_;
    double sampleRate_;
    int64_t gapLimit_;
    std::unique_ptr<float[]> scratch_;       // 2 × mixFrameLimit: one mixed block
    std::unique_ptr<float[]> mono_;          // mixFrameLimit: microphone frames for one block
    std::unique_ptr<float[]> silence_;       // mixFrameLimit zeros
    std::unique_ptr<float[]> fifo_;          // microphone frames waiting for system audio
    int64_t fifoCapacity_;
    int64_t fifoStart_ = 0;
    int64_t fifoCount_ = 0;
    bool priming_ = true;
    bool hasMicrophone_ = false;
    uint64_t systemAudioEnd_ = 0;  // capture time just after the latest system audio
    uint64_t microphoneEnd_ = 0;   // capture time just after the latest microphone audio
    bool systemAudioPaused_ = false;
};

}  // namespace tovik
