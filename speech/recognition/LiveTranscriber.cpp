/*
 * Turns appended samples into a stream of updates, one transcription pass at a time. append() and
 * finish() change the state under lock_ and wake the worker when a pass is due. run() copies the
 * buffer, transcribes the copy without the lock so that audio can keep arriving, then takes the
 * lock again to commit words, trim the buffer and push an update. running_ keeps passes from
 * overlapping, and after the final pass done_ stops further ones. Word times are shifted by
 * bufferStart_, because each pass sees only the audio still buffered.
 */
#include "speech/recognition/LiveTranscriber.h"

#include "speech/runtime/audio/Resample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovik {
namespace {

std::string joined(const std::vector<Word>& words) {
    std::string text;
    for (const Word& word : words) {
        if (!text.empty()) text += ' ';
        text += word.text;
    }
    return text;
}

// The most samples one append may turn into: a rate that would resample a block to more than
// this (a tiny or broken rate) is not allocated but ignored.
constexpr double maxAppendedSamples = double(INT32_MAX) / 4;

}  // namespace

std::string LiveUpdate::committedText() const { return joined(committedWords); }
std::string LiveUpdate::tentativeText() const { return joined(tentativeWords); }

std::string LiveUpdate::text() const {
    std::vector<Word> all = committedWords;
    all.insert(all.end(), tentativeWords.begin(), tentativeWords.end());
    return joined(all);
}

std::optional<LiveUpdate> LiveUpdateStream::next() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return !updates_.empty() || ended_; });
    // The wait ends with an empty queue only after end(), so updates queued earlier are still
    // handed out.
    if (updates_.empty()) return std::nullopt;
    LiveUpdate update = std::move(updates_.front());
    updates_.pop_front();
    return update;
}

std::optional<LiveUpdate> LiveUpdateStream::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    // None here means the time ran out, none below that the stream ended; the result alone does
    // not tell which.
    if (!changed_.wait_for(lock, timeout, [&] { return !updates_.empty() || ended_; })) return std::nullopt;
    if (updates_.empty()) return std::nullopt;
    LiveUpdate update = std::move(updates_.front());
    updates_.pop_front();
    return update;
}

bool LiveUpdateStream::hasEnded() const {
    std::lock_guard lock(lock_);
    return ended_;
}

void LiveUpdateStream::push(LiveUpdate update) {
    {
        std::lock_guard lock(lock_);
        if (ended_) return;
        updates_.push_back(std::move(update));
    }
    changed_.notify_all();
}

void LiveUpdateStream::end() {
    {
        std::lock_guard lock(lock_);
        ended_ = true;
    }
    changed_.notify_all();
}

// The thread starts inside the initialiser list. worker_ is declared last, so everything work()
// uses already exists by then, and it has to stay last.
LiveTranscriber::LiveTranscriber(Transcribe transcribe, double modelRate, LiveConfiguration configuration)
    : transcribe_(std::move(transcribe)),
      configuration_(std::move(configuration)),
      modelRate_(modelRate),
      worker_([this] { work(); }) {}

LiveTranscriber::~LiveTranscriber() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    // After the join, because a pass in progress may still push its update and push() drops
    // whatever comes after the end.
    updates_.end();
}

int64_t LiveTranscriber::passes() const {
    std::lock_guard lock(lock_);
    return passes_;
}

void LiveTranscriber::append(const std::vector<float>& samples, double sampleRate) {
    if (samples.empty()) return;
    std::lock_guard lock(lock_);
    if (finishRequested_) return;
    if (sampleRate != modelRate_) {
        // Tested before resampling, which would allocate the result: at a model rate of 16000,
        // 1600 samples given as 0.01 Hz would become 2.56 billion and are ignored.
        if (!std::isfinite(sampleRate) ||
            (sampleRate > 0 && static_cast<double>(samples.size()) * modelRate_ / sampleRate > maxAppendedSamples)) {
            return;
        }
        const std::vector<float> resampled = Resample::linear(samples, sampleRate, modelRate_);
        buffer_.insert(buffer_.end(), resampled.begin(), resampled.end());
        samplesSinceRun_ += static_cast<int64_t>(resampled.size());
    } else {
        buffer_.insert(buffer_.end(), samples.begin(), samples.end());
        samplesSinceRun_ += static_cast<int64_t>(samples.size());
    }
    scheduleRun();
}

void LiveTranscriber::finish() {
    std::lock_guard lock(lock_);
    if (finishRequested_) return;
    finishRequested_ = true;
    // A running pass schedules the final one when it ends.
    if (running_ || done_) return;
    // Starts without the interval test and even with an empty buffer; run() then skips the
    // transcription but still publishes the final update.
    startRun();
}

void LiveTranscriber::scheduleRun() {
    if (running_ || done_) return;
    // Counts audio, not clock time: at 16000 Hz and an interval of 1 s, 15999 new samples wait and
    // 16000 start a pass. A requested finish does not wait for the interval.
    if (!finishRequested_ && static_cast<double>(samplesSinceRun_) / modelRate_ < configuration_.updateInterval) return;
    startRun();
}

void LiveTranscriber::startRun() {
    // Set here under the lock, not by the worker, so that an append before the worker wakes cannot
    // start a second pass. The sample count restarts now, so audio arriving during the pass counts
    // towards the next.
    running_ = true;
    samplesSinceRun_ = 0;
    runRequested_ = true;
    ++passes_;
    wake_.notify_all();
}

void LiveTranscriber::work() {
    std::unique_lock lock(lock_);
    while (true) {
        wake_.wait(lock, [&] { return runRequested_ || stopping_; });
        if (stopping_) return;
        // Cleared before run(), which may request the next pass itself; clearing it afterwards
        // would lose that request. The lock is released because run() takes it again.
        runRequested_ = false;
        lock.unlock();
        run();
        lock.lock();
    }
}

void LiveTranscriber::run() {
    std::vector<float> snapshot;
    double start = 0;
    bool isFinal = false;
    {
        std::lock_guard lock(lock_);
        snapshot = buffer_;
        start = bufferStart_;
        // Read together with the buffer: a finish that arrives later leaves this pass an ordinary
        // one, as its copy may lack the last audio.
        isFinal = finishRequested_;
    }

    std::vector<Word> words;
    if (!snapshot.empty()) {
        try {
            words = transcribe_(snapshot, configuration_.vocabulary);
        } catch (...) {
            // A failed pass goes on with no words: only what was committed stays.
            words.clear();
        }
    }

    std::lock_guard lock(lock_);
    std::vector<Word> kept;
    // Words that start earlier than this count as already committed. With committedEnd_ 12.0 and
    // tolerance 0.25 the bound is 11.875: a start of 11.9 is kept, 11.8 dropped.
    const double from = committedEnd_ - configuration_.agreementTolerance / 2;
    for (const Word& word : words) {
        Word absolute = word;
        absolute.start = start + word.start;
        absolute.end = std::max(start + word.end, absolute.start);
        if (absolute.start >= from) kept.push_back(std::move(absolute));
    }

    if (isFinal) {
        // No later pass can confirm these words, so all of them are committed without agreement.
        committed_.insert(committed_.end(), kept.begin(), kept.end());
        buffer_.clear();
        done_ = true;
        updates_.push({committed_, {}, true});
        updates_.end();
        running_ = false;
        return;
    }

    std::vector<Word> agreed = agreedWords(previous_, kept, configuration_.agreementTolerance);
    const double duration = static_cast<double>(snapshot.size()) / modelRate_;
    if (duration > configuration_.commitAfter) {
        // With start 0, a 12 s buffer and a holdback of 3 s, words that end by 9 s are committed
        // even if the last pass differed.
        const double oldEnough = start + duration - configuration_.holdback;
        for (size_t i = agreed.size(); i < kept.size(); ++i) {
            if (kept[i].end <= oldEnough) agreed.push_back(kept[i]);
        }
    }
    if (!agreed.empty()) {
        committed_.insert(committed_.end(), agreed.begin(), agreed.end());
        committedEnd_ = agreed.back().end;
    }
    // Only the uncommitted rest is kept, so that the next pass, which drops committed words too,
    // can be compared with it from the first word.
    previous_.assign(kept.begin() + static_cast<ptrdiff_t>(std::min(agreed.size(), kept.size())), kept.end());
    trimBuffer(snapshot, start);
    updates_.push({committed_, previous_, false});
    // Has to come before scheduleRun(), which returns at once while a pass is running.
    running_ = false;
    // Audio that arrived during the pass, or a finish requested meanwhile, starts the next one now.
    scheduleRun();
}

std::vector<Word> LiveTranscriber::agreedWords(const std::vector<Word>& previous, const std::vector<Word>& current,
                                               double tolerance) {
    size_t i = 0;
    // The first mismatch ends the run, even if later words match again. A start difference equal
    // to the tolerance still agrees.
    while (i < previous.size() && i < current.size() && previous[i].text == current[i].text &&
           !(std::abs(previous[i].start - current[i].start) > tolerance)) {
        ++i;
    }
    return {current.begin(), current.begin() + static_cast<ptrdiff_t>(i)};
}

// buffer_ may have grown since the snapshot, but append() adds only at its end, so positions in
// the snapshot still fit its front.
void LiveTranscriber::trimBuffer(const std::vector<float>& snapshot, double start) {
    const double duration = static_cast<double>(snapshot.size()) / modelRate_;
    if (!(duration > configuration_.commitAfter) || !(committedEnd_ > start)) return;
    const double q = quietPoint(snapshot, committedEnd_ - start, modelRate_);
    // The quiet point can lie up to a second after the last committed word; the minimum keeps the
    // audio of tentative words. With start 20, committedEnd_ 29.5 and a quiet point at 9.25 s, the
    // cut is at 29.25, or 148000 samples at 16000 Hz.
    const double cutTime = std::min(committedEnd_, start + q);
    const double wanted = std::floor(modelRate_ * (cutTime - start));
    if (!(wanted >= 1)) return;
    const auto cut = std::min(static_cast<size_t>(wanted), buffer_.size());
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(cut));
    // Moves by the samples really removed, not by cutTime, so that later word times stay aligned
    // with the audio.
    bufferStart_ += static_cast<double>(cut) / modelRate_;
}

double LiveTranscriber::quietPoint(const std::vector<float>& samples, double target, double modelRate) {
    const auto length = std::max<int64_t>(1, static_cast<int64_t>(0.02 * modelRate));
    const auto count = static_cast<int64_t>(samples.size());
    // At 16000 Hz and a target of 5 s, frames of 320 samples are tried from sample 64000 up to
    // 96000, or less if the audio ends sooner.
    const int64_t from = std::max<int64_t>(0, static_cast<int64_t>((target - 1) * modelRate));
    const int64_t to = std::min<int64_t>(count - length, static_cast<int64_t>((target + 1) * modelRate));
    if (from >= to) return target;
    std::optional<int64_t> best;
    float lowest = std::numeric_limits<float>::infinity();
    for (int64_t frame = from; frame + length <= to; frame += length) {
        float energy = 0;
        for (int64_t i = frame; i < frame + length; ++i) {
            energy += samples[static_cast<size_t>(i)] * samples[static_cast<size_t>(i)];
        }
        // The strict comparison keeps the earliest of equally quiet frames.
        if (!best || energy < lowest) {
            lowest = energy;
            best = frame;
        }
    }
    if (!best) return target;
    return static_cast<double>(*best + length / 2) / modelRate;
}

}  // namespace tovik
