#include "playback/PulsePlayerEngine.h"

#include "app/capture/PulseConnection.h"
#include "app/library/RecordingDurations.h"
#include "playback/PlaybackStream.h"


namespace tovik {

PulsePlayerEngine::PulsePlayerEngine(QObject* parent) : QObject(parent) {
    ticker_.setInterval(tickMilliseconds);
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });
}

PulsePlayerEngine::~PulsePlayerEngine() { stop(); }

std::shared_ptr<PulseConnection> PulsePlayerEngine::connection() {
    if (connection_ && connectionLost_ && !connectionLost_->load()) return connection_;
    connection_.reset();
    try {
        auto made = std::make_shared<PulseConnection>("Tovik");
        auto lost = std::make_shared<std::atomic<bool>>(false);
        {
            PulseConnection::Lock lock(*made);
            made->setLostHandler([lost] { lost->store(true); });
        }
        connection_ = made;
        connectionLost_ = lost;
    } catch (const PulseFailure&) {
        return nullptr;
    }
    return connection_;
}

double PulsePlayerEngine::currentTime() const { return audio_ ? audio_->currentTime() : 0; }

void PulsePlayerEngine::setRate(float rate) {
    rate_ = rate;
    if (audio_) audio_->setRate(rate);
}

void PulsePlayerEngine::setVolume(float volume) {
    volume_ = volume;
    if (audio_) audio_->setVolume(volume);
}

double PulsePlayerEngine::load(const std::filesystem::path& file) {
    stop();
    // Messages of a stream are acted on only while it is still the loaded one.
    auto weak = std::make_shared<std::weak_ptr<PlaybackStream>>();
    // The stream reports from its own threads; what it reports runs here while this engine exists.
    PlaybackStream::Report report;
    report.finished = [this, handBack = handBack_, weak] {
        handBack.post([this, weak] {
            if (audio_ && audio_ == weak->lock()) stoppedByItself();
        });
    };
    report.failed = [this, handBack = handBack_, weak](const std::string& text) {
        const std::string message = text.empty() ? "decode error" : text;
        handBack.post([this, weak, message] {
            if (!audio_ || audio_ != weak->lock()) return;
            expectsPlaying_ = false;
            ticker_.stop();
            if (onFailure) onFailure(EngineError(message));
        });
    };
    std::shared_ptr<PlaybackStream> audio;
    try {
        audio = std::make_shared<PlaybackStream>(file, std::move(report));
    } catch (const std::exception& error) {
        throw EngineError(error.what());
    }
    const auto length = audioFileDuration(file);
    if (!length) throw EngineError("the file holds no audio");
    *weak = audio;
    audio->setRate(rate_);
    audio->setVolume(volume_);
    // The stream is made and filled now, so that sound starts as soon as play is asked for; a
    // server that does not answer is tried again at play.
    audio->connect(connection());
    audio_ = std::move(audio);
    duration_ = *length;
    lastTick_ = 0;
    return duration_;
}

void PulsePlayerEngine::stop() {
    ticker_.stop();
    expectsPlaying_ = false;
    audio_.reset();
    duration_ = 0;
}

bool PulsePlayerEngine::play() {
    if (!audio_) return false;
    audio_->setRate(rate_);
    if (!audio_->connected() && !audio_->connect(connection())) return false;
    audio_->play();
    expectsPlaying_ = true;
    lastTick_ = audio_->currentTime();
    ticker_.start();
    return true;
}

void PulsePlayerEngine::pause() {
    expectsPlaying_ = false;
    ticker_.stop();
    if (audio_) audio_->pause();
}

void PulsePlayerEngine::seek(double seconds) {
    if (audio_) audio_->seek(seconds);
    lastTick_ = seconds;
}

void PulsePlayerEngine::tick() {
    if (!audio_ || !expectsPlaying_) return;
    if (audio_->isPlaying()) {
        lastTick_ = audio_->currentTime();
        if (onTime) onTime(lastTick_);
        return;
    }
    stoppedByItself();
}

void PulsePlayerEngine::stoppedByItself() {
    // A decoder failure stops the stream too; its own message reports it.
    if (!audio_ || !expectsPlaying_ || audio_->hasFailed()) return;
    if (lastTick_ >= duration_ - lastTickEndMargin || audio_->currentTime() >= duration_ - stoppedEndMargin) {
        endStep();
        return;
    }
    expectsPlaying_ = false;
    ticker_.stop();
    // Played out well before the length the file had at load: it was cut short under the player
    // (or never held all of it). Not an end: that would forget the listener's place.
    if (audio_->playedToEnd()) {
        if (onFailure) onFailure(EngineError("the audio file ends before its length"));
        return;
    }
    if (onExternalStop) onExternalStop();
}

void PulsePlayerEngine::endStep() {
    if (!expectsPlaying_) return;
    expectsPlaying_ = false;
    ticker_.stop();
    if (onEnd) onEnd();
}

}  // namespace tovik

#include "moc_PulsePlayerEngine.cpp"
