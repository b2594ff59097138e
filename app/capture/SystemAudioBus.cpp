/*
 * Mixes several system audio streams into one timeline and hands the result to the mixer in spans
 * set by the output's monitor. The monitor supplies only timing: its deliveries queue spans, while
 * the streams add their samples to a ring of about one second, placed by capture time. A span
 * leaves once the playing streams have reached its end or it has waited long enough. The frame
 * emitted_ is where the ring begins: earlier frames are gone, and cells that nobody has filled
 * hold zeros.
 */
#include "app/capture/SystemAudioBus.h"

#include "app/capture/RecorderStats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovik {

namespace {

// Deliveries of one stream this close to where its previous one ended continue it without a
// seam; the placement of each delivery jitters by a few samples.
constexpr int64_t seamFrames = 240;  // 5 ms

}  // namespace

SystemAudioBus::SystemAudioBus(CaptureMixer& mixer, double sampleRate)
    : mixer_(mixer), sampleRate_(sampleRate), capacity_(static_cast<int64_t>(sampleRate)) {
    reset(2);
}

// Starts over with a zeroed ring and an empty queue. It also closes all slots, so a slot pointer
// handed out earlier has to be opened again.
void SystemAudioBus::reset(uint32_t channels) {
    channels_ = std::max<uint32_t>(channels, 1);
    mixFloats_ = static_cast<size_t>(capacity_) * channels_;
    mix_.reset(new float[mixFloats_]());
    out_.reset(new float[static_cast<size_t>(mixFrameLimit) * channels_]());
    started_ = false;
    monitorStarted_ = false;
    emitted_ = 0;
    spanStart_ = 0;
    spanCount_ = 0;
    for (Slot& slot : slots_) slot = Slot{};
}

// The returned pointer is what inputArrived expects as its target. Null means all slots are taken.
void* SystemAudioBus::openSlot() {
    for (Slot& slot : slots_) {
        if (!slot.open) {
            slot = Slot{this, true};
            return &slot;
        }
    }
    return nullptr;
}

void SystemAudioBus::closeSlot(void* slot) {
    if (slot) *static_cast<Slot*>(slot) = Slot{};
}

// Puts all deliveries on one frame scale, whichever stream they come from: at 48 kHz, a host time
// of 2,000,000,000 ns is frame 96,000.
int64_t SystemAudioBus::frameOf(uint64_t hostTime) const {
    return static_cast<int64_t>(std::llround(static_cast<double>(hostTime) * hostTimeSecondsPerTick * sampleRate_));
}

// Moves the start of the ring forward and zeroes the cells it passes, so they can be summed into
// again. The first call only sets the origin, as reset has already zeroed the ring; later calls
// never move back.
void SystemAudioBus::advanceTo(int64_t frame) {
    if (!started_) {
        emitted_ = frame;
        started_ = true;
        return;
    }
    if (frame <= emitted_) return;
    // A jump of a whole ring or more passes every cell, so one clear does the work.
    if (frame - emitted_ >= capacity_) {
        std::memset(mix_.get(), 0, mixFloats_ * sizeof(float));
    } else {
        for (int64_t f = emitted_; f < frame; ++f) std::memset(cell(f), 0, channels_ * sizeof(float));
    }
    emitted_ = frame;
}

void SystemAudioBus::monitorArrived(void* target, const float*, size_t bytes, uint32_t channels, uint64_t captured) {
    auto* bus = static_cast<SystemAudioBus*>(target);
    bus->addMonitor(bytes, channels, captured);
    bus->emitReady(currentHostTime(), false);
}

void SystemAudioBus::monitorPaused(void* target, bool paused) {
    auto* bus = static_cast<SystemAudioBus*>(target);
    if (paused) {
        // What the output played before it stopped keeps its place ahead of the silence.
        bus->emitReady(currentHostTime(), true);
        // The next delivery then takes its place from its own capture time instead of being joined
        // to audio from before the pause.
        bus->monitorStarted_ = false;
    }
    bus->mixer_.setSystemAudioPaused(paused);
}

void SystemAudioBus::inputArrived(void* target, const float* samples, size_t bytes, uint32_t channels,
                                  uint64_t captured) {
    auto* slot = static_cast<Slot*>(target);
    // A closed slot has been reset and no longer belongs to a bus, so this test must come before
    // the pointer is used.
    if (!slot->open) return;
    SystemAudioBus& bus = *slot->bus;
    bus.addInput(*slot, samples, bytes, channels, captured);
    bus.emitReady(slot->lastArrival, false);
}

void SystemAudioBus::flush() {
    // With all set there is no waiting, and a time of zero keeps the flush out of the longest-hold
    // figure.
    emitReady(0, true);
}

void SystemAudioBus::addMonitor(size_t bytes, uint32_t channels, uint64_t captured) {
    const int64_t frames = static_cast<int64_t>(bytes / (sizeof(float) * std::max<uint32_t>(channels, 1)));
    if (frames == 0) return;
    int64_t start = frameOf(captured);
    // With the cursor at 48,000, a start of 48,100 is pulled back to 48,000, while 48,300 stays
    // and leaves a real gap of 300 frames. An overlapping start moves up to the cursor.
    if (monitorStarted_ && start <= monitorCursor_ + seamFrames) start = monitorCursor_;
    monitorStarted_ = true;
    monitorCursor_ = start + frames;
    if (spanCount_ == 0) {
        // Nothing earlier waits: what the streams left before this moment was never heard.
        advanceTo(start);
    }
    const uint64_t now = currentHostTime();
    // Spans longer than the mixer takes at once are handed over in pieces.
    for (int64_t offset = 0; offset < frames; offset += mixFrameLimit) {
        // A full queue is emptied without waiting for the streams; otherwise the new span would
        // overwrite the oldest one.
        if (spanCount_ == spanLimit) emitReady(now, true);
        const int64_t piece = std::min(mixFrameLimit, frames - offset);
        // Each piece carries its own capture time: at 48 kHz, an offset of 480 frames adds
        // 10,000,000 ns.
        const uint64_t at = captured + static_cast<uint64_t>(static_cast<double>(offset) / sampleRate_ / hostTimeSecondsPerTick);
        spans_[static_cast<size_t>((spanStart_ + spanCount_) % spanLimit)] = Span{start + offset, piece, at, now};
        ++spanCount_;
    }
}

void SystemAudioBus::addInput(Slot& slot, const float* samples, size_t bytes, uint32_t channels, uint64_t captured) {
    const uint32_t c = std::max<uint32_t>(channels, 1);
    const int64_t frames = static_cast<int64_t>(bytes / (sizeof(float) * c));
    // Set even for an empty delivery, which still shows that the stream is alive.
    slot.lastArrival = currentHostTime();
    if (frames == 0) return;
    int64_t start = frameOf(captured);
    // Audio is never laid over what the same stream delivered before: that would double it.
    if (slot.delivered && start <= slot.cursor + seamFrames) start = slot.cursor;
    slot.delivered = true;
    slot.cursor = start + frames;
    if (!started_ || (spanCount_ == 0 && start + frames > emitted_ + capacity_)) {
        // Nothing waits for the mix: it may move on to where this stream plays now.
        advanceTo(std::max<int64_t>(emitted_, start + frames - capacity_ / 2));
    }
    int64_t late = 0;
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t frame = start + i;
        // Frames before the window were already handed on, and those past it have no cell yet.
        // Both are dropped and counted.
        if (frame < emitted_ || frame >= emitted_ + capacity_) {
            ++late;
            continue;
        }
        float* target = cell(frame);
        const float* source = samples + static_cast<size_t>(i) * c;
        if (c == channels_) {
            for (uint32_t k = 0; k < c; ++k) target[k] += source[k];
        } else {
            // When the channel counts differ, the average goes to each output channel: 0.2 and 0.4
            // become 0.3.
            float sum = 0;
            for (uint32_t k = 0; k < c; ++k) sum += source[k];
            const float mono = sum / static_cast<float>(c);
            for (uint32_t k = 0; k < channels_; ++k) target[k] += mono;
        }
    }
    if (late > 0) lateFrames_.fetch_add(late, std::memory_order_relaxed);
}

// Hands spans on oldest first and stops at the first one that must wait, which keeps the output in
// order. A stream holds a span back only if it is open, has delivered before and was heard from
// within inputWait; past holdLimit nothing does.
void SystemAudioBus::emitReady(uint64_t now, bool all) {
    while (spanCount_ > 0) {
        const Span& span = spans_[static_cast<size_t>(spanStart_)];
        const int64_t end = span.start + span.frames;
        if (!all && now < span.arrival + holdLimit) {
            bool waiting = false;
            for (const Slot& slot : slots_) {
                // A stream that is playing has not reached this moment yet.
                if (slot.open && slot.delivered && slot.cursor < end && now < slot.lastArrival + inputWait) {
                    waiting = true;
                    break;
                }
            }
            if (waiting) return;
        }
        // The times are unsigned, so subtracting a later arrival would wrap to a huge hold.
        if (now > span.arrival) {
            const uint64_t held = now - span.arrival;
            if (held > longestHold_.load(std::memory_order_relaxed)) longestHold_.store(held, std::memory_order_relaxed);
        }
        emitSpan(span);
        spanStart_ = (spanStart_ + 1) % spanLimit;
        --spanCount_;
    }
}

void SystemAudioBus::emitSpan(const Span& span) {
    // Drops whatever the streams left between the previous span and this one, where the output
    // played nothing.
    advanceTo(span.start);
    float* out = out_.get();
    for (int64_t i = 0; i < span.frames; ++i) {
        const int64_t frame = span.start + i;
        // Frames outside the window come out as silence.
        float* source = frame >= emitted_ && frame < emitted_ + capacity_ ? cell(frame) : nullptr;
        for (uint32_t k = 0; k < channels_; ++k) {
            out[static_cast<size_t>(i) * channels_ + k] = source ? source[k] : 0.0f;
        }
    }
    // Must follow the copy, because it zeroes the cells just read. Stream samples that arrive for
    // this span afterwards count as late.
    advanceTo(span.start + span.frames);
    mixer_.systemAudio(out, static_cast<size_t>(span.frames) * channels_ * sizeof(float), channels_, span.captured);
}

}  // namespace tovik
