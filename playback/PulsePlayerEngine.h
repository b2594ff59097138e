// The application's audio engine: FFmpeg decodes on a worker thread, atempo keeps the pitch at
// other speeds, a PulseAudio stream plays. Confined to the main thread, where it ticks every
// 33 ms while playing and reports the position, the end (once, whether the stream's drain or the
// ticker sees it first), a stop nobody asked for (the stream killed or the server gone) and a
// failure after the start: of the decoder, or a file that runs out before its length.
#pragma once

#include "app/threads/HandOff.h"
#include "playback/AudioEngine.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <string>

namespace tovik {

class PlaybackStream;
class PulseConnection;

class PulsePlayerEngine final : public QObject, public AudioEngine {
    Q_OBJECT
public:
    // A failure of the player: its text is what the user may be told.
    class EngineError : public std::runtime_error {
    public:
        explicit EngineError(const std::string& message) : std::runtime_error(message) {}
    };

    static constexpr int tickMilliseconds = 33;
    static constexpr double lastTickEndMargin = 0.5;
    static constexpr double stoppedEndMargin = 0.05;

    explicit PulsePlayerEngine(QObject* parent = nullptr);
    ~PulsePlayerEngine() override;

    double currentTime() const override;
    float rate() const override { return rate_; }
    void setRate(float rate) override;
    float volume() const override { return volume_; }
    void setVolume(float volume) override;

    double load(const std::filesystem::path& file) override;
    void stop() override;
    bool play() override;
    void pause() override;
    void seek(double seconds) override;

    // For the benchmark and the developer tool: the loaded stream, if any.
    const PlaybackStream* stream() const { return audio_.get(); }

private:
    void tick();
    // The stream stopped without being asked: at the end, short of it, or ended by the server.
    void stoppedByItself();
    void endStep();
    // The connection to the sound server, made again after the server went away; null when none answers.
    std::shared_ptr<PulseConnection> connection();

    float rate_ = 1.0f;
    float volume_ = 1.0f;
    std::shared_ptr<PlaybackStream> audio_;
    double duration_ = 0;
    QTimer ticker_;
    bool expectsPlaying_ = false;
    double lastTick_ = 0;
    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<std::atomic<bool>> connectionLost_;
    HandBack handBack_{this};
};

}  // namespace tovik
