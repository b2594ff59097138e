// An audio engine in memory, without sound and without a clock of its own: time moves only when
// its owner calls advance(), and the owner decides which files load, how long they are and when
// playback stops from outside. It lets a player model run without files or an output device.
#pragma once

#include "playback/AudioEngine.h"

#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace tovik {

class FakeAudioEngine final : public AudioEngine {
public:
    class LoadError : public std::runtime_error {
    public:
        LoadError() : std::runtime_error("Can't open the file") {}
    };

    double currentTime() const override { return currentTime_; }
    float rate() const override { return rate_; }
    void setRate(float rate) override { rate_ = rate; }
    float volume() const override { return volume_; }
    void setVolume(float volume) override { volume_ = volume; }

    double load(const std::filesystem::path& file) override;
    void stop() override;
    bool play() override;
    void pause() override { isPlaying_ = false; }
    void seek(double seconds) override;

    // Moves the time by seconds × rate while playing; at the length it ends (onEnd), else onTime.
    void advance(double seconds);
    // While playing: stops and reports onExternalStop.
    void simulateExternalStop();

    bool isPlaying() const { return isPlaying_; }
    const std::optional<std::filesystem::path>& loadedURL() const { return loadedURL_; }
    double duration() const { return duration_; }

    std::map<std::filesystem::path, double> durations;
    double defaultDuration = 60;
    std::set<std::filesystem::path> unplayable;

private:
    float rate_ = 1.0f;
    float volume_ = 1.0f;
    double currentTime_ = 0;
    bool isPlaying_ = false;
    std::optional<std::filesystem::path> loadedURL_;
    double duration_ = 0;
};

}  // namespace tovik
