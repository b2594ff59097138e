// What the player model drives: one audio file loaded at a time, played, paused, sought and
// stopped, with a report of the play position while playing and three events (the end, a stop
// nobody asked for, a failure after the start). No operation calls a callback itself.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>

namespace tovik {

class AudioEngine {
public:
    virtual ~AudioEngine() = default;

    std::function<void(double)> onTime;
    std::function<void()> onEnd;
    std::function<void()> onExternalStop;
    std::function<void(const std::exception&)> onFailure;

    // Play position of the loaded file in seconds; 0 when nothing is loaded.
    virtual double currentTime() const = 0;
    virtual float rate() const = 0;
    virtual void setRate(float rate) = 0;
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;

    // Unloads whatever was loaded, loads the file and returns its length in seconds; throws when
    // the file cannot be opened, leaving nothing loaded.
    virtual double load(const std::filesystem::path& file) = 0;
    // Stops playback and unloads the file.
    virtual void stop() = 0;
    // Starts or resumes playback; false when it did not start.
    virtual bool play() = 0;
    // The file stays loaded and keeps its position.
    virtual void pause() = 0;
    virtual void seek(double seconds) = 0;
};

}  // namespace tovik
