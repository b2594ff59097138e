#include "app/recording/CaptureMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovik {

MixedBlock mixBlock(const float* system, uint32_t systemChannels, size_t systemBytes, const float* microphone,
                    uint32_t microphoneChannels, size_t microphoneBytes, bool hasMicrophone, float* out) {
    MixedBlock block;
    if (!system || systemBytes == 0) {
        return block;
    }
    const size_t t = std::max<uint32_t>(systemChannels, 1);
    const size_t k = std::max<uint32_t>(microphoneChannels, 1);
    const int64_t n = std::min<int64_t>(mixFrameLimit, static_cast<int64_t>(systemBytes / (sizeof(float) * t)));
    const int64_t microphoneFrames =
        hasMicrophone && microphone ? static_cast<int64_t>(microphoneBytes / (sizeof(float) * k)) : 0;
    const float systemScale = 1.0f / static_cast<float>(t);
    const float microphoneScale = 1.0f / static_cast<float>(k);
    for (int64_t i = 0; i < n; ++i) {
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

CaptureMixer::CaptureMixer(RingBuffer& ring, RecorderStats& stats, double sampleRate)
    : ring_(ring),
      stats_(stats),
      sampleRate_(sampleRate),
      gapLimit_(static_cast<int64_t>(sampleRate * 5)),
      scratch_(new float[2 * mixFrameLimit]()),
      mono_(new float[mixFrameLimit]()),
      silence_(new float[2 * mixFrameLimit]()),
      fifo_(new float[static_cast<size_t>(sampleRate)]()),
      fifoCapacity_(static_cast<int64_t>(sampleRate)) {}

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
    int64_t gap = std::min(gapLimit_, static_cast<int64_t>(sampleRate_ * seconds));
    while (gap > 0) {
        const int64_t piece = std::min(gap, mixFrameLimit);
        ring_.write(silence_.get(), 2 * piece);
        gap -= piece;
    }
}

void CaptureMixer::emit(const float* frames, int64_t count, float microphonePeak, float systemPeak, uint64_t start) {
    if (count == 0) {
        return;
    }
    writeGap(start);
    ring_.write(frames, 2 * count);
    stats_.storeLastBlock(start, count);
    stats_.raiseSystemPeak(systemPeak);
    stats_.raiseMicrophonePeak(microphonePeak);
    stats_.storeLevel(std::max(microphonePeak, systemPeak));
}

void CaptureMixer::systemAudio(const float* samples, size_t bytes, uint32_t channels, uint64_t now) {
    lastSystemAudio_ = now;
    const size_t t = std::max<uint32_t>(channels, 1);
    const int64_t total = static_cast<int64_t>(bytes / (sizeof(float) * t));
    for (int64_t offset = 0; offset < total; offset += mixFrameLimit) {
        const int64_t piece = std::min(mixFrameLimit, total - offset);
        int64_t got = 0;
        if (hasMicrophone_ && !priming_) {
            got = takeMicrophone(mono_.get(), piece);
            if (got < piece) {
                priming_ = true;
            }
        }
        MixedBlock block = mixBlock(samples + static_cast<size_t>(offset) * t, channels,
                                    static_cast<size_t>(piece) * t * sizeof(float), mono_.get(), 1,
                                    static_cast<size_t>(got) * sizeof(float), hasMicrophone_, scratch_.get());
        const uint64_t start = now - static_cast<uint64_t>(static_cast<double>(total - offset) / sampleRate_ /
                                                           hostTimeSecondsPerTick);
        emit(scratch_.get(), block.frames, block.microphonePeak, block.systemPeak, start);
    }
    if (priming_ && fifoCount_ >= microphoneCushion) {
        priming_ = false;
    }
    if (fifoCount_ > microphoneBacklogLimit) {
        float discard[256];
        while (fifoCount_ > microphoneCushion) {
            takeMicrophone(discard, std::min<int64_t>(256, fifoCount_ - microphoneCushion));
        }
    }
}

void CaptureMixer::flushMicrophoneAlone(uint64_t now) {
    while (fifoCount_ > 0) {
        const int64_t held = fifoCount_;
        const int64_t got = takeMicrophone(mono_.get(), std::min(held, mixFrameLimit));
        MixedBlock block = mixBlock(silence_.get(), 1, static_cast<size_t>(got) * sizeof(float), mono_.get(), 1,
                                    static_cast<size_t>(got) * sizeof(float), true, scratch_.get());
        const uint64_t start =
            now - static_cast<uint64_t>(static_cast<double>(held) / sampleRate_ / hostTimeSecondsPerTick);
        emit(scratch_.get(), block.frames, block.microphonePeak, block.systemPeak, start);
    }
}

void CaptureMixer::microphone(const float* samples, size_t bytes, uint32_t channels, uint64_t now) {
    if (!hasMicrophone_) {
        return;
    }
    const size_t k = std::max<uint32_t>(channels, 1);
    const int64_t total = static_cast<int64_t>(bytes / (sizeof(float) * k));
    const bool systemAudioQuiet = now >= lastSystemAudio_ + monitorSilenceLimit;
    if (systemAudioQuiet) {
        // Without system audio the microphone carries the timeline, so that a suspended or
        // vanished output neither stops nor shortens the recording.
        flushMicrophoneAlone(now - static_cast<uint64_t>(static_cast<double>(total) / sampleRate_ /
                                                         hostTimeSecondsPerTick));
        priming_ = true;
    }
    for (int64_t offset = 0; offset < total; offset += mixFrameLimit) {
        const int64_t piece = std::min(mixFrameLimit, total - offset);
        const float* frames = samples + static_cast<size_t>(offset) * k;
        if (systemAudioQuiet) {
            MixedBlock block = mixBlock(silence_.get(), 1, static_cast<size_t>(piece) * sizeof(float), frames,
                                        channels, static_cast<size_t>(piece) * k * sizeof(float), true,
                                        scratch_.get());
            const uint64_t start = now - static_cast<uint64_t>(static_cast<double>(total - offset) / sampleRate_ /
                                                               hostTimeSecondsPerTick);
            emit(scratch_.get(), block.frames, block.microphonePeak, block.systemPeak, start);
            continue;
        }
        const float scale = 1.0f / static_cast<float>(k);
        for (int64_t i = 0; i < piece; ++i) {
            float sum = 0;
            for (size_t c = 0; c < k; ++c) sum += frames[static_cast<size_t>(i) * k + c];
            mono_[static_cast<size_t>(i)] = sum * scale;
        }
        pushMicrophone(mono_.get(), piece);
    }
}

void CaptureMixer::setMicrophonePresent(bool present) {
    hasMicrophone_ = present;
    fifoStart_ = 0;
    fifoCount_ = 0;
    priming_ = true;
}

void CaptureMixer::restartSystemAudio(uint64_t now) {
    lastSystemAudio_ = now;
}

void CaptureMixer::closeTimeline(uint64_t now) {
    writeGap(now);
}

}  // namespace tovik
