// How the encoder side of a batch tells the decode which windows are encoded, and where the
// decode of a batch leaves its output for the pipeline.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <list>
#include <mutex>
#include <vector>

namespace tovik {

// What a wait on a cancelled gate throws: the other side of the batch has failed.
class BatchCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "the batch was cancelled"; }
};

// One per batch. Windows become ready in window order: window i is ready exactly when i < ready.
class WindowGate {
public:
    // The next window of the batch is encoded; releases, in order of arrival, every waiter whose
    // window is now ready.
    void markReady();
    // Blocks until window `index` is ready (or the gate is finished); throws BatchCancelled once
    // the gate is cancelled.
    void wait(int64_t index);
    bool isReady(int64_t index);
    // Sets the ready count and releases every waiter, whatever window it waits for.
    void finish(int64_t ready);

    // Either side of a batch that fails stops the other: waiters are released with BatchCancelled
    // and the encodes not yet started are dropped.
    void cancel();
    bool cancelled();

    // The windows blocked callers wait for, in order of arrival.
    std::vector<int64_t> waitingFor();

    // The cores the batch's encodes leave idle, which the decode may take for its own steps: the
    // cores beside the planned encodes', and once no window is left to start, those of every encode
    // that has ended.
    void setIdleCores(int64_t cores) { idleCores_.store(cores, std::memory_order_relaxed); }
    int64_t idleCores() const { return idleCores_.load(std::memory_order_relaxed); }

private:
    struct Waiter {
        int64_t index;
        bool released = false;
    };

    std::mutex mutex_;
    std::condition_variable released_;
    int64_t ready_ = 0;
    bool cancelled_ = false;
    std::list<Waiter*> waiters_;
    std::atomic<int64_t> idleCores_{0};
};

// Token lists of a batch, one list per window: the token ids, the encoder frame of each token
// within its window, and that frame plus the token's duration.
struct WindowTokens {
    std::vector<std::vector<int64_t>> tokens;
    std::vector<std::vector<int64_t>> frames;
    std::vector<std::vector<int64_t>> ends;

    WindowTokens() = default;
    explicit WindowTokens(size_t windows) : tokens(windows), frames(windows), ends(windows) {}
};

// Filled once by a batch's decode task and read by the pipeline after the task has ended.
struct DecodeResult {
    WindowTokens lists;
    std::exception_ptr error;  // none on success; the lists then hold what the decode emitted
};

}  // namespace tovik
