#include "speech/recognition/LongAudioRun.h"

#include "speech/recognition/WindowArithmetic.h"
#include "speech/recognition/WindowGate.h"
#include "speech/recognition/WordAssembly.h"
#include "speech/runtime/platform/PlatformSupport.h"
#include "speech/runtime/platform/WorkerThreads.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>

namespace tovik {
namespace {

// Encodes running on their own threads report here; the run thread takes the reports in the
// order the encodes finish.
class Completions {
public:
    struct Report {
        size_t window;
        size_t slot;
        std::exception_ptr error;
    };

    void post(Report report) {
        {
            std::lock_guard lock(mutex_);
            reports_.push_back(std::move(report));
        }
        changed_.notify_one();
    }

    Report take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !reports_.empty(); });
        Report report = std::move(reports_.front());
        reports_.pop_front();
        return report;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Report> reports_;
};

// However a batch ends before its decode has been waited for, the decode is cancelled and
// waited for before the gate, the encoder output and the result go away.
struct DecodeGuard {
    WindowGate& gate;
    std::future<void>& decode;
    ~DecodeGuard() {
        if (!decode.valid()) return;
        gate.cancel();
        decode.wait();
    }
};

class Run {
public:
    Run(RunEngine& engine, const RunGeometry& geometry, const std::vector<std::string>& vocabulary,
        const RunSettings& settings, const RunSource& source, const RunProgress& progress)
        : engine_(engine), geometry_(geometry), vocabulary_(vocabulary), source_(source), progress_(progress) {
        const RunSettings usable = settings.usable();
        batchWindows_ = usable.batchWindows;
        const EncodePlan plan = engine.encodePlan(usable.encodeDepth);
        encodeDepth_ = std::max<int64_t>(1, std::min<int64_t>(plan.encodes, static_cast<int64_t>(engine.encodeSlots())));
        encodeThreads_ = std::max<int64_t>(1, plan.threadsPerEncode);
        // The decode takes the cores the encodes leave idle (see encodeBatch), every core once they
        // have all ended. Its team of threads ends with the batch (see the engine): once a process
        // holds more OpenMP threads than cores, libgomp cuts its threads' spin-waits short, and
        // every later encode with a team of its own ran a third slower here.
        tailThreads_ = std::max<int64_t>(1, engine.cores());
        const double rate = static_cast<double>(geometry.sampleRate);
        frameLength_ = std::max<int64_t>(1, static_cast<int64_t>(std::trunc(0.02 * rate)));
        // A span as long as the window would search before the window's own start.
        const double span = std::trunc(usable.searchSeconds * rate);
        const double longest = static_cast<double>(geometry.nSamples - 1);
        searchSpan_ = span > longest ? geometry.nSamples - 1 : static_cast<int64_t>(span);
        mergeSpan_ = span > longest ? static_cast<double>(searchSpan_) / rate : usable.searchSeconds;
        secondsPerFrame_ = static_cast<double>(8 * geometry.hopLength) / rate;
        secondPassGeometry_ = {geometry.sampleRate, geometry.hopLength, geometry.nSamples, geometry.validFrames,
                               geometry.encFrames};
        blockSize_ = static_cast<size_t>(geometry.encFrames * geometry.jointHidden);
    }

    RunOutput run() {
        cuts_ = {0};
        size_t batchStart = 0;
        for (;;) {
            planBatch(batchStart);
            if (batchStart >= cuts_.size()) break;
            const size_t batchEnd = std::min(cuts_.size(), batchStart + static_cast<size_t>(batchWindows_));
            runBatch(batchStart, batchEnd);
            batchStart = batchEnd;
        }
        RunOutput output;
        output.words = repairWordTimes(std::move(words_));
        for (const Word& word : output.words) {
            if (!output.text.empty()) output.text += ' ';
            output.text += word.text;
        }
        output.samplesRead = bufferEnd();
        return output;
    }

private:
    int64_t bufferEnd() const { return bufferStart_ + static_cast<int64_t>(buffer_.size()); }

    void fillBuffer(int64_t through) {
        const int64_t least = 4 * geometry_.sampleRate;
        while (bufferEnd() < through && !finished_) {
            const int64_t got = source_.read(buffer_, std::max(through - bufferEnd(), least));
            if (got <= 0) finished_ = true;
        }
    }

    void dropBuffered(int64_t before) {
        const int64_t count = std::clamp<int64_t>(before - bufferStart_, 0, static_cast<int64_t>(buffer_.size()));
        buffer_.erase(buffer_.begin(), buffer_.begin() + count);
        bufferStart_ += count;
    }

    std::span<const float> samples(int64_t first, int64_t last) const {
        last = std::min(last, bufferEnd());
        if (last <= first) return {};
        return std::span<const float>(buffer_).subspan(static_cast<size_t>(first - bufferStart_),
                                                       static_cast<size_t>(last - first));
    }

    void planBatch(size_t batchStart) {
        while (!lastWindowFound_ && cuts_.size() - batchStart < static_cast<size_t>(batchWindows_)) {
            const int64_t end = cuts_.back() + geometry_.nSamples;
            fillBuffer(end + 1);
            if (end >= bufferEnd()) {
                lastWindowFound_ = true;
                break;
            }
            cuts_.push_back(findQuietCut(buffer_, bufferStart_, end, searchSpan_, frameLength_));
        }
    }

    void reportProgress(size_t window) {
        if (!progress_) return;
        double fraction = 0;
        if (source_.total && *source_.total >= 1) {
            fraction = std::min(static_cast<double>(cuts_[window] + geometry_.nSamples) /
                                    static_cast<double>(*source_.total),
                                1.0);
        }
        progress_(SayoProgress{fraction});
    }

    void runBatch(size_t batchStart, size_t batchEnd) {
        dropBuffered(cuts_[batchStart]);
        fillBuffer(cuts_[batchEnd - 1] + geometry_.nSamples);
        const size_t count = batchEnd - batchStart;
        std::vector<int64_t> frameCounts(count);
        for (size_t i = 0; i < count; ++i) {
            const int64_t cut = cuts_[batchStart + i];
            frameCounts[i] = encoderFrameCount(std::min(bufferEnd(), cut + geometry_.nSamples) - cut,
                                               geometry_.hopLength, geometry_.validFrames, geometry_.encFrames);
        }

        std::vector<uint16_t> encoded(count * blockSize_, 0);
        WindowGate gate;
        DecodeResult result;
        std::future<void> decode = engine_.decodeBeside(encoded.data(), frameCounts, gate, result, tailThreads_);
        {
            DecodeGuard guard{gate, decode};
            if (std::exception_ptr encodeError = encodeBatch(batchStart, count, encoded, gate)) {
                std::rethrow_exception(encodeError);
            }
            decode.get();
        }
        if (result.error) std::rethrow_exception(result.error);

        WindowTokens decoded = std::move(result.lists);
        const auto extras = secondPass(batchStart, count, frameCounts, decoded);
        for (size_t i = 0; i < count; ++i) {
            const int64_t cut = cuts_[batchStart + i];
            addWords(decoded.tokens[i], decoded.frames[i], decoded.ends[i], cut);
            if (auto extra = extras.find(i); extra != extras.end()) {
                addWords(extra->second.tokens, extra->second.frames, extra->second.ends, extra->second.start);
            }
        }
    }

    // Encodes the batch's windows, opening the gate and reporting progress in window order.
    // Returns the first encode error, after every encode of the batch has ended. Once the decode
    // has failed (the gate is cancelled) no further window is encoded.
    std::exception_ptr encodeBatch(size_t batchStart, size_t count, std::vector<uint16_t>& encoded, WindowGate& gate) {
        auto window = [&](size_t i) {
            const int64_t cut = cuts_[batchStart + i];
            return samples(cut, cut + geometry_.nSamples);
        };
        const size_t depth = std::min(count, static_cast<size_t>(encodeDepth_));
        const int64_t cores = engine_.cores();
        if (depth <= 1) {
            gate.setIdleCores(std::max<int64_t>(0, cores - encodeDepth_ * encodeThreads_));
            for (size_t i = 0; i < count && !gate.cancelled(); ++i) {
                try {
                    alone([&] { engine_.encode(window(i), 0, encoded.data() + i * blockSize_); });
                } catch (...) {
                    return std::current_exception();
                }
                if (i + 1 == count) gate.setIdleCores(cores);
                gate.markReady();
                reportProgress(batchStart + i);
            }
            return nullptr;
        }

        Completions completions;
        std::exception_ptr firstError;
        std::vector<size_t> freeSlots(depth);
        for (size_t slot = 0; slot < depth; ++slot) freeSlots[slot] = slot;
        std::vector<bool> done(count, false);
        size_t next = 0, opened = 0, running = 0;
        // The last round's windows take more threads each; a window starts once the threads it
        // takes are free, so the encodes never hold more than the plan's cores.
        const LastRound last =
            planLastRound(encodeDepth_, encodeThreads_, engine_.cores(), static_cast<int64_t>(count));
        const size_t firstOfLast = count - static_cast<size_t>(last.windows);
        auto threadsOf = [&](size_t index) { return index >= firstOfLast ? last.threadsPerEncode : encodeThreads_; };
        int64_t freeThreads = encodeDepth_ * encodeThreads_;
        auto startable = [&](size_t index) {
            return freeThreads >= threadsOf(index) + (index >= firstOfLast ? last.reservedThreads : 0);
        };
        // Their workers keep the OpenMP threads of those wider teams until they end: they end with
        // the batch (the next starts new ones, which take over their memory), and the second
        // pass's worker lets its own go first. Beside the one-thread encodes of a later batch, or
        // the second pass's, they would be more threads than cores.
        struct EndWorkers {
            std::optional<WorkerThreads>& workers;
            bool end;
            ~EndWorkers() {
                if (end) workers.reset();
            }
        } endWorkers{workers_, last.windows > 0};
        if (last.windows > 0) lone_.reset();
        // Until the last window has started, the decode keeps to the cores beside the plan's (the
        // threads of an encode that ends are taken by the next); from then on each encode that ends
        // leaves it its threads, and the last one every core.
        const int64_t planned = encodeDepth_ * encodeThreads_;
        auto noteIdleCores = [&] {
            const int64_t held = next < count ? planned : planned - freeThreads;
            gate.setIdleCores(std::max<int64_t>(0, cores - held));
        };
        noteIdleCores();
        try {
            for (;;) {
                while (!firstError && !freeSlots.empty() && next < count && startable(next) &&
                       !gate.cancelled()) {
                    const size_t slot = freeSlots.back();
                    freeSlots.pop_back();
                    const size_t index = next++;
                    ++running;
                    freeThreads -= threadsOf(index);
                    workers().submit([&, index, slot, samples = window(index)] {
                        std::exception_ptr error;
                        try {
                            if (index >= firstOfLast) engine_.enterEncodeThread(last.threadsPerEncode);
                            engine_.encode(samples, slot, encoded.data() + index * blockSize_);
                        } catch (...) {
                            error = std::current_exception();
                        }
                        completions.post({index, slot, error});
                    });
                }
                if (running == 0) break;
                Completions::Report report = completions.take();
                --running;
                freeSlots.push_back(report.slot);
                freeThreads += threadsOf(report.window);
                noteIdleCores();
                if (report.error) {
                    if (!firstError) firstError = report.error;
                    continue;
                }
                done[report.window] = true;
                while (!firstError && opened < count && done[opened]) {
                    gate.markReady();
                    reportProgress(batchStart + opened);
                    ++opened;
                }
            }
        } catch (...) {
            // Whatever stopped the loop, no encode may outlive the batch's buffers.
            for (; running > 0; --running) completions.take();
            throw;
        }
        return firstError;
    }

    std::map<size_t, ExtraResult> secondPass(size_t batchStart, size_t count, const std::vector<int64_t>& frameCounts,
                                             WindowTokens& decoded) {
        const std::span<const int64_t> cuts(cuts_.data() + batchStart, count);
        const auto candidates = findSecondPassCandidates(secondPassGeometry_, buffer_, bufferStart_, cuts,
                                                         frameCounts, decoded, failedRedos_);
        if (candidates.empty()) return {};
        std::vector<uint16_t> encoded(candidates.size() * blockSize_, 0);
        std::vector<int64_t> candidateFrames;
        for (size_t i = 0; i < candidates.size(); ++i) {
            alone([&] {
                engine_.encode(samples(candidates[i].start, candidates[i].end), 0, encoded.data() + i * blockSize_);
            });
            candidateFrames.push_back(candidates[i].frameCount);
        }
        WindowTokens redecoded;
        redecoded.tokens.resize(candidates.size());
        redecoded.frames.resize(candidates.size());
        redecoded.ends.resize(candidates.size());
        alone([&] { engine_.decodeAfter(encoded.data(), candidateFrames, redecoded); });
        return applySecondPass(secondPassGeometry_, candidates, std::move(redecoded), decoded, failedRedos_);
    }

    // The run's graphs run on its own workers, never on the caller's thread: each worker sets
    // its share of the cores once, and the caller's own thread settings stay as they were.
    WorkerThreads& workers() {
        if (!workers_) {
            workers_.emplace(static_cast<size_t>(encodeDepth_), std::string(),
                             [this] { engine_.enterEncodeThread(encodeThreads_); });
        }
        return *workers_;
    }

    // Runs `work` on the worker that has the cores of every planned encode (one window at a
    // time, the second pass) and waits for it; its error is thrown here.
    void alone(const std::function<void()>& work) {
        WorkerThreads* lone = encodeDepth_ == 1 ? &workers() : nullptr;
        if (!lone) {
            if (!lone_) {
                lone_.emplace(1, std::string(), [this] { engine_.enterEncodeThread(encodeDepth_ * encodeThreads_); });
            }
            lone = &*lone_;
        }
        std::promise<void> done;
        lone->submit([&] {
            try {
                work();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        done.get_future().get();
    }

    void addWords(const std::vector<int64_t>& tokens, const std::vector<int64_t>& frames,
                  const std::vector<int64_t>& ends, int64_t start) {
        const double rate = static_cast<double>(geometry_.sampleRate);
        const double offset = static_cast<double>(start) / rate;
        auto words = assembleWords(tokens, frames, ends, vocabulary_, secondsPerFrame_, offset);
        words = refineWordEnds(std::move(words), samples(start, start + geometry_.nSamples), offset, rate, 0.01);
        words_ = words_.empty() ? std::move(words) : mergeAtCut(words_, words, offset, mergeSpan_);
    }

    RunEngine& engine_;
    const RunGeometry geometry_;
    const std::vector<std::string>& vocabulary_;
    const RunSource& source_;
    const RunProgress& progress_;

    int64_t batchWindows_ = 0;
    int64_t encodeDepth_ = 0;
    int64_t encodeThreads_ = 1;
    int64_t tailThreads_ = 1;
    int64_t frameLength_ = 0;
    int64_t searchSpan_ = 0;
    double mergeSpan_ = 0;
    double secondsPerFrame_ = 0;
    SecondPassGeometry secondPassGeometry_;
    size_t blockSize_ = 0;

    std::vector<float> buffer_;
    int64_t bufferStart_ = 0;
    bool finished_ = false;
    bool lastWindowFound_ = false;
    std::vector<int64_t> cuts_;
    std::vector<Word> words_;
    int64_t failedRedos_ = 0;
    // Last: its threads end before anything they use goes away.
    std::optional<WorkerThreads> workers_;
    std::optional<WorkerThreads> lone_;
};

}  // namespace

RunOutput runLongAudio(RunEngine& engine, const RunGeometry& geometry, const std::vector<std::string>& vocabulary,
                       const RunSettings& settings, const RunSource& source, const RunProgress& progress) {
    return Run(engine, geometry, vocabulary, settings, source, progress).run();
}

}  // namespace tovik
