// Produces one expensive value on first demand, shares that single load among every caller
// that asks while it runs, keeps the value once it exists, and reports the load's progress
// to observers. A failed load is forgotten so that the next demand tries again.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tovik {

template <typename T>
class LazyLoader {
public:
    using Reporter = std::function<void(double)>;
    // May run on any thread; may call the reporter from any thread, any number of times.
    using Work = std::function<T(const Reporter&)>;
    using Observer = std::function<void(double)>;

    explicit LazyLoader(Work work) : state_(std::make_shared<State>(std::move(work))) {}

    // Blocks until the value exists; the error of a failed load reaches every waiter unchanged.
    T value() { return State::value(state_); }

    // The observer hears the current fraction at once, every higher one while this call waits,
    // and 1.0 when the value arrives. Observers run inside the loader and must not call it.
    T value(const Observer& observer) {
        int id;
        {
            std::lock_guard lock(state_->mutex);
            id = ++state_->nextObserver;
            state_->observers.emplace(id, observer);
            observer(state_->fraction);
        }
        try {
            T result = value();
            std::lock_guard lock(state_->mutex);
            observer(1.0);
            state_->observers.erase(id);
            return result;
        } catch (...) {
            std::lock_guard lock(state_->mutex);
            state_->observers.erase(id);
            throw;
        }
    }

    // The highest fraction accepted for the current load.
    double fraction() const {
        std::lock_guard lock(state_->mutex);
        return state_->fraction;
    }

private:
    struct State {
        explicit State(Work w) : work(std::move(w)) {}

        struct Load {
            std::shared_future<T> result;
            uint64_t number;
        };

        static Load start(const std::shared_ptr<State>& self) {
            std::lock_guard lock(self->mutex);
            if (self->task.valid()) return {self->task, self->loads};
            ++self->loads;
            self->fraction = 0;
            auto promise = std::make_shared<std::promise<T>>();
            self->task = promise->get_future().share();
            // The running load keeps the loader alive until it ends, whoever else lets go of it.
            std::thread([self, promise] {
                try {
                    promise->set_value(self->work([self](double x) { self->report(x); }));
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            }).detach();
            return {self->task, self->loads};
        }

        static T value(const std::shared_ptr<State>& self) {
            const Load load = start(self);
            try {
                return load.result.get();
            } catch (...) {
                std::lock_guard lock(self->mutex);
                // Only the failed load is forgotten, never a fresh one another caller has started since.
                if (load.number == self->loads) self->task = {};
                throw;
            }
        }

        void report(double x) {
            std::lock_guard lock(mutex);
            if (!(x > fraction)) return;
            fraction = x;
            for (const auto& [id, observer] : observers) observer(x);
        }

        const Work work;
        mutable std::mutex mutex;
        std::shared_future<T> task;
        std::map<int, Observer> observers;
        int nextObserver = 0;
        uint64_t loads = 0;
        double fraction = 0;
    };

    std::shared_ptr<State> state_;
};

}  // namespace tovik
