/*
 * Makes a thread wait until no other thread holds a path equal to, above or below those it asks
 * for. PathLock turns its paths into keys, takes them from one shared registry and gives the same
 * keys back when destroyed. The registry counts holds per thread and key, so nested locks end with
 * the outermost one.
 */
#include "app/files/PathLocks.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace tovik {
namespace {

struct Hold {
    std::string key;
    std::thread::id owner;
    int count = 0;
};

// "/a" and "/a/b" are related, "/a/b" and "/a/bc" are not: after the shared prefix a slash must
// follow. "/" already ends in one, hence its own case.
bool related(const std::string& a, const std::string& b) {
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    if (longer.compare(0, shorter.size(), shorter) != 0) return false;
    if (longer.size() == shorter.size()) return true;
    return shorter == "/" || longer[shorter.size()] == '/';
}

class Registry {
public:
    void acquire(const std::vector<fs::path>& keys) {
        const auto me = std::this_thread::get_id();
        std::unique_lock lock(mutex_);
        // The whole set is tested before a hold is added, under the same mutex, so a waiting
        // thread has none of these keys yet. Its own earlier holds don't block it.
        changed_.wait(lock, [&] {
            for (const auto& key : keys) {
                for (const auto& hold : holds_) {
                    if (hold.owner != me && related(hold.key, key.native())) return false;
                }
            }
            return true;
        });
        for (const auto& key : keys) {
            bool found = false;
            for (auto& hold : holds_) {
                if (hold.owner == me && hold.key == key.native()) {
                    ++hold.count;
                    found = true;
                    break;
                }
            }
            if (!found) holds_.push_back(Hold{key.native(), me, 1});
        }
    }

    void release(const std::vector<fs::path>& keys) {
        const auto me = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex_);
            for (const auto& key : keys) {
                for (auto it = holds_.begin(); it != holds_.end(); ++it) {
                    if (it->owner == me && it->key == key.native()) {
                        if (--it->count == 0) holds_.erase(it);
                        break;
                    }
                }
            }
        }
        // Waiters want different keys, so all of them must look again.
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Hold> holds_;
};

// Never destroyed: work that still runs while the process exits may take locks.
Registry& registry() {
    static Registry* shared = new Registry;
    return *shared;
}

}  // namespace

fs::path PathLock::lockKey(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path key = fs::weakly_canonical(absolute, ec);
    if (ec) key = absolute.lexically_normal();
    std::string text = key.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

PathLock::PathLock(const fs::path& path) : PathLock(std::vector<fs::path>{path}) {}

PathLock::PathLock(std::vector<fs::path> paths) {
    keys_.reserve(paths.size());
    for (const auto& path : paths) keys_.push_back(lockKey(path));
    registry().acquire(keys_);
}

// The stored keys are used, since a path moved meanwhile could now resolve to another key.
PathLock::~PathLock() { registry().release(keys_); }

}  // namespace tovik
