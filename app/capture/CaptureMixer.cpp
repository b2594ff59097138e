/*
 * Merges microphone and system audio into one timeline of two-channel frames, microphone first,
 * and writes it to a ring buffer. Normally the system audio sets the pace: microphone() queues its
 * samples as mono, and systemAudio() takes from that queue what each block needs. When system
 * audio is paused or has been quiet too long, microphone() writes its own frames with silence in
 * the second channel. Both routes end in emit(), which fills a pending gap before storing the
 * block. The queue and work buffers are shared without a lock here, so calls must not overlap.
 */
#include "app/capture/CaptureMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovik {

// System audio decides the length: without it the block has no frames, whatever the microphone
// holds. Channels are averaged, so 0.8 on one of two channels and 0 on the other gives 0.4. `out`
// receives two floats per frame, at most 2 * mixFrameLimit.
MixedBlock mixBlock(const float* system, uint32_t systemChannels, size_t systemBytes, const float* microphone,
                    uint32_t microphoneChannels, size_t microphoneBytes, bool hasMicrophone, float* out) {
    MixedBlock block;
    if (!system || systemBytes == 0) {
        return block;
    }
    // A channel count of 0 is taken as 1 to keep the divisions defined. Bytes short of a whole
    // frame are dropped: 20 bytes of two-channel floats make 2 frames.
    const size_t t = std::max<uint32_t>(systemChannels, 1);
    const size_t k = std::max<uint32_t>(microphoneChannels, 1);
    const int64_t n = std::min<int64_t>(mixFrameLimit, static_cast<int64_t>(systemBytes / (sizeof(float) * t)));
    const int64_t microphoneFrames =
        hasMicrophone && microphone ? static_cast<int64_t>(microphoneBytes / (sizeof(float) * k)) : 0;
    const float systemScale = 1.0f / static_cast<float>(t);
    const float microphoneScale = 1.0f / static_cast<float>(k);
    for (int64_t i = 0; i < n; ++i) {
        // Stays zero once the microphone has run out, so a short microphone block does not shorten
        // the result.
        float first = 0;
        if (i < microphoneFrames) {
            float sum = 0;
            for (size_t c = 0; c < k; ++c) sum += microphone[static_cast<size_t>(i) * k + c];
            first = sum * microphoneScale;
        }
        float sum = 0;
        for (size_t c = 0; c < t; ++c) sum += system[static_cast<size_t>(i) * t + c];
        const float second = sum * systemScale;
        out[2 * i] = first;
        out[2 * i + 1] = second;
        block.microphonePeak = std::max(block.microphonePeak, std::fabs(first));
        block.systemPeak = std::max(block.systemPeak, std::fabs(second));
    }
    block.frames = n;
    return block;
}

// The work buffers are allocated once here, and the audio calls below reuse them. silence_ must
// stay zeroed: writeGap() reads it as two-channel frames, the microphone-only route as a single
// channel.
CaptureMixer::CaptureMixer(RingBuffer& ring, RecorderStats& stats, double sampleRate)
    : ring_(ring),
      stats_(stats),
      sampleRate_(sampleRate),
      gapLimit_(static_cast<int64_t>(sampleRate * 5)),
      scratch_(new float[2 * mixFrameLimit]()),
      mono_(new float[mixFrameLimit]()),
      silence_(new float[2 * mixFrameLimit]()),
      fifo_(new float[static_cast<size_t>(sampleRate * microphoneHoldSeconds)]()),
      fifoCapacity_(static_cast<int64_t>(sampleRate * microphoneHoldSeconds)) {}

uint64_t CaptureMixer::ticks(int64_t frames) const {
    return static_cast<uint64_t>(static_cast<double>(frames) / sampleRate_ / hostTimeSecondsPerTick);
}

// Takes the oldest frames, in two copies when they wrap. With capacity 10, start 8 and 5 frames to
// take, 2 come from the end and 3 from the front, and the start moves to 3. Returns less than
// wanted when the queue runs short and leaves the rest of the destination untouched.
int64_t CaptureMixer::takeMicrophone(float* destination, int64_t wanted) {
    const int64_t count = std::min(wanted, fifoCount_);
    const int64_t first = std::min(count, fifoCapacity_ - fifoStart_);
    std::memcpy(destination, fifo_.get() + fifoStart_, static_cast<size_t>(first) * sizeof(float));
    std::memcpy(destination + first, fifo_.get(), static_cast<size_t>(count - first) * sizeof(float));
    fifoStart_ = (fifoStart_ + count) % fifoCapacity_;
    fifoCount_ -= count;
    return count;
}

void CaptureMixer::pushMicrophone(const float* mono, int64_t count) {
    // Keep the newest audio when the system audio has fallen this far behind.
    const int64_t overflow = fifoCount_ + count - fifoCapacity_;
    // With capacity 10 and 8 frames held, 5 new ones push out the 3 oldest. If 12 arrive, all 8 go
    // and the first 2 new ones are skipped, which keeps the copies below within the queue.
    if (overflow > 0) {
        const int64_t dropped = std::min(overflow, fifoCount_);
        fifoStart_ = (fifoStart_ + dropped) % fifoCapacity_;
        fifoCount_ -= dropped;
        if (count > fifoCapacity_) {
            mono += count - fifoCapacity_;
            count = fifoCapacity_;
        }
    }
    int64_t end = (fifoStart_ + fifoCount_) % fifoCapacity_;
    const int64_t first = std::min(count, fifoCapacity_ - end);
    std::memcpy(fifo_.get() + end, mono, static_cast<size_t>(first) * sizeof(float));
    std::memcpy(fifo_.get(), mono + first, static_cast<size_t>(count - first) * sizeof(float));
    fifoCount_ += count;
}

void CaptureMixer::writeGap(uint64_t blockStart) {
    const uint64_t resume = stats_.takeResumeHostTime();
    if (resume == 0 || blockStart <= resume) {
        return;
    }
    const double seconds = static_cast<double>(blockStart - resume) * hostTimeSecondsPerTick;
    // At 48000 Hz a distance of 2 s becomes 96000 frames of silence, while 7 s is cut to the limit
    // of 240000, which is 5 s.
    int64_t gap = std::min(gapLimit_, static_cast<int64_t>(sampleRate_ * seconds));
    while (gap > 0) {
        const int64_t piece = std::min(gap, mixFrameLimit);
        store(silence_.get(), piece);
        gap -= piece;
    }
}

void CaptureMixer::store(const float* frames, int64_t count) {
    // The ring counts samples and the statistics count frames: when 480 frames are refused, 960
    // samples are marked lost and 480 frames dropped.
    if (!ring_.write(frames, 2 * count)) {
        ring_.markLost(2 * count);
        stats_.addDroppedFrames(count);
    }
}

void CaptureMixer::emit(const float* frames, int64_t count, float microphonePeak, float systemPeak, uint64_t start) {
    // An empty block must leave before writeGap(), which would otherwise take the resume time
    // without any audio to follow the silence.
    if (count == 0) {
        return;
    }
    writeGap(start);
    store(frames, count);
    stats_.storeLastBlock(start, count);
    stats_.raiseSystemPeak(systemPeak);
    stats_.raiseMicrophonePeak(microphonePeak);
    stats_.storeLevel(std::max(microphonePeak, systemPeak));
}

void CaptureMixer::systemAudio(const float* samples, size_t bytes, uint32_t channels, uint64_t captured) {
    const size_t t = std::max<uint32_t>(channels, 1);
    const int64_t total = static_cast<int64_t>(bytes / (sizeof(float) * t));
    systemAudioPaused_ = false;
    systemAudioEnd_ = captured + ticks(total);
    for (int64_t offset = 0; offset < total; offset += mixFrameLimit) {
        const int64_t piece = std::min(mixFrameLimit, total - offset);
        int64_t got = 0;
        // While priming, the microphone's channel stays silent and its queue fills. Running short
        // starts priming again, so that a late microphone causes one longer pause and not a break
        // in block after block.
        if (hasMicrophone_ && !priming_) {
            got = takeMicrophone(mono_.get(), piece);
            if (got < piece) {
                priming_ = true;
            }
        }
        MixedBlock block = mixBlock(samples + static_cast<size_t>(offset) * t, channels,
                                    static_cast<size_t>(piece) * t * sizeof(float), mono_.get(), 1,
                                    static_cast<size_t>(got) * sizeof(float), hasMicrophone_, scratch_.get());
        emit(scratch_.get(), block.frames, block.microphonePeak, block.systemPeak, captured + ticks(offset));
    }
    // Tested after the loop, so the microphone comes back with the next block, with at least the
    // cushion in its queue.
    if (priming_ && fifoCount_ >= microphoneCushion) {
        priming_ = false;
    }
    // Microphone audio captured after this system audio is not a backlog: it waits for system
    // audio that is still on its way. Beyond that, the two clocks drifted apart.
    const int64_t ahead =
        microphoneEnd_ > systemAudioEnd_
            ? static_cast<int64_t>(static_cast<double>(microphoneEnd_ - systemAudioEnd_) * hostTimeSecondsPerTick * sampleRate_)
            : 0;
    // The limit starts the trimming and the cushion is its target, both on top of the frames that
    // are ahead. The oldest frames go first, in pieces that fit the buffer: a surplus of 600
    // leaves as 256, 256 and 88.
    if (fifoCount_ > ahead + microphoneBacklogLimit) {
        float discard[256];
        while (fifoCount_ > ahead + microphoneCushion) {
            takeMicrophone(discard, std::min<int64_t>(256, fifoCount_ - ahead - microphoneCushion));
        }
    }
}

void CaptureMixer::flushMicrophoneAlone(uint64_t end) {
    while (fifoCount_ > 0) {
        // The held frames are taken to finish exactly at `end`, so each piece starts as far before
        // it as the queue was long before the take. With 960 frames held at 48000 Hz, the first
        // piece starts 20 ms before `end`.
        const int64_t held = fifoCount_;
        const int64_t got = takeMicrophone(mono_.get(), std::min(held, mixFrameLimit));
        MixedBlock block = mixBlock(silence_.get(), 1, static_cast<size_t>(got) * sizeof(float), mono_.get(), 1,
                                    static_cast<size_t>(got) * sizeof(float), true, scratch_.get());
        emit(scratch_.get(), block.frames, block.microphonePeak, block.systemPeak, end - ticks(held));
    }
}

void CaptureMixer::microphone(const float* samples, size_t bytes, uint32_t channels, uint64_t captured) {
    if (!hasMicrophone_) {
        return;
    }
    const size_t k = std::max<uint32_t>(channels, 1);
    const int64_t total = static_cast<int64_t>(bytes / (sizeof(float) * k));
    microphoneEnd_ = captured + ticks(total);
    // Both streams are placed by when their audio was captured, not by when it arrived, so a
    // late delivery of system audio is not mistaken for its absence. The system audio stops
    // driving the timeline when its source is suspended or gone, or, should the server say
    // neither, when it has captured nothing for far longer than any delivery delay.
    const bool systemAudioQuiet = systemAudioPaused_ || captured >= systemAudioEnd_ + monitorSilenceLimit;
    if (systemAudioQuiet) {
        // Without system audio the microphone carries the timeline, so that a suspended or
        // vanished output neither stops nor shortens the recording.
        flushMicrophoneAlone(captured);
        // The queue is empty now, so returning system audio has to wait for a new cushion before
        // it mixes the microphone in.
        priming_ = true;
    }
    for (int64_t offset = 0; offset < total; offset += mixFrameLimit) {
        const int64_t piece = std::min(mixFrameLimit, total - offset);
        const float* frames = samples + static_cast<size_t>(offset) * k;
        if (systemAudioQuiet) {
            MixedBlock block = mixBlock(silence_.get(), 1, static_cast<size_t>(piece) * sizeof(float), frames,
                                        channels, static_cast<size_t>(piece) * k * sizeof(float), true,
                                        scratch_.get());
            emit(scratch_.get(), block.frames, block.microphonePeak, block.systemPeak, captured + ticks(offset));
            continue;
        }
        // Averaged to mono before queueing, because the queue holds one float per frame whatever
        // the channel count of the source.
        const float scale = 1.0f / static_cast<float>(k);
        for (int64_t i = 0; i < piece; ++i) {
            float sum = 0;
            for (size_t c = 0; c < k; ++c) sum += frames[static_cast<size_t>(i) * k + c];
            mono_[static_cast<size_t>(i)] = sum * scale;
        }
        pushMicrophone(mono_.get(), piece);
    }
}

// Drops what is queued, so audio from before the change cannot be mixed in after it. Zeroing the
// end time makes the backlog test count nothing as ahead until new microphone audio arrives.
void CaptureMixer::setMicrophonePresent(bool present) {
    hasMicrophone_ = present;
    microphoneEnd_ = 0;
    fifoStart_ = 0;
    fifoCount_ = 0;
    priming_ = true;
}

// Starting the end time at `now` gives the system audio the full silence limit to deliver its
// first block before the microphone takes over, unless it is already paused.
void CaptureMixer::restartSystemAudio(uint64_t now, bool paused) {
    systemAudioEnd_ = now;
    systemAudioPaused_ = paused;
}

void CaptureMixer::setSystemAudioPaused(bool paused) {
    systemAudioPaused_ = paused;
}

// The gap comes first, so that silence the ring refuses is already marked lost when the losses are
// announced.
void CaptureMixer::closeTimeline(uint64_t now) {
    writeGap(now);
    ring_.announceLost();
}

}  // namespace tovik
