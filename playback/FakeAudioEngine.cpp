#include "playback/FakeAudioEngine.h"

#include <algorithm>

namespace tovik {

double FakeAudioEngine::load(const std::filesystem::path& file) {
    stop();
    if (unplayable.contains(file)) throw LoadError();
    loadedURL_ = file;
    const auto known = durations.find(file);
    duration_ = known != durations.end() ? known->second : defaultDuration;
    currentTime_ = 0;
    return duration_;
}

void FakeAudioEngine::stop() {
    loadedURL_.reset();
    isPlaying_ = false;
    currentTime_ = 0;
    duration_ = 0;
}

bool FakeAudioEngine::play() {
    if (!loadedURL_) return false;
    isPlaying_ = true;
    return true;
}

void FakeAudioEngine::seek(double seconds) { currentTime_ = std::clamp(seconds, 0.0, duration_); }

void FakeAudioEngine::advance(double seconds) {
    if (!isPlaying_) return;
    currentTime_ += seconds * rate_;
    if (currentTime_ >= duration_) {
        currentTime_ = duration_;
        isPlaying_ = false;
        if (onEnd) onEnd();
    } else if (onTime) {
        onTime(currentTime_);
    }
}

void FakeAudioEngine::simulateExternalStop() {
    if (!isPlaying_) return;
    isPlaying_ = false;
    if (onExternalStop) onExternalStop();
}

}  // namespace tovik
