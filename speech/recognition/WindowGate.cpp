/*
 * Lets threads sleep until a counter of ready windows passes the index they need. Each blocked
 * caller is registered in a list with its own flag; markReady, finish and cancel set that flag,
 * drop the entry and wake the sleepers, all under one mutex.
 */
#include "speech/recognition/WindowGate.h"

#include <limits>
#include <exception>

namespace tovik {

void WindowGate::markReady() {
    std::lock_guard lock(mutex_);
    if (ready_ == std::numeric_limits<int64_t>::max()) std::terminate();
    ++ready_;
    bool any = false;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        if ((*it)->index < ready_) {
            (*it)->released = true;
            it = waiters_.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    if (any) released_.notify_all();
}

void WindowGate::wait(int64_t index) {
    std::unique_lock lock(mutex_);
    // Cancellation is tested before readiness, so even a window that is already ready throws here.
    if (cancelled_) throw BatchCancelled();
    if (index < ready_) return;
    // The waiter lives on this thread's stack; whoever sets `released` also takes the pointer out
    // of the list under the lock, before this call can return.
    Waiter waiter{index};
    waiters_.push_back(&waiter);
    released_.wait(lock, [&] { return waiter.released; });
    if (cancelled_) throw BatchCancelled();
}

void WindowGate::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (Waiter* waiter : waiters_) waiter->released = true;
    waiters_.clear();
    released_.notify_all();
}

bool WindowGate::cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool WindowGate::isReady(int64_t index) {
    std::lock_guard lock(mutex_);
    return index < ready_;
}

void WindowGate::finish(int64_t ready) {
    std::lock_guard lock(mutex_);
    ready_ = ready;
    for (Waiter* waiter : waiters_) waiter->released = true;
    waiters_.clear();
    released_.notify_all();
}

std::vector<int64_t> WindowGate::waitingFor() {
    std::lock_guard lock(mutex_);
    std::vector<int64_t> indices;
    for (const Waiter* waiter : waiters_) indices.push_back(waiter->index);
    return indices;
}

}  // namespace tovik
