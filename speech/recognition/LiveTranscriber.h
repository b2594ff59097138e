// Running text while someone speaks: a sliding buffer of recent audio is transcribed again at a
// fixed rhythm, words on which two passes agree (or that ended long enough ago) are committed,
// and each pass is published as an update of committed and tentative words.
#pragma once

#include "speech/recognition/SayoResult.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovik {

struct LiveConfiguration {
    double updateInterval = 1.0;      // seconds of new audio before the next pass starts
    double commitAfter = 10.0;        // buffer length beyond which words commit by age and the buffer is trimmed
    double holdback = 3.0;            // a word is old enough once it ends this long before the buffer's end
    double agreementTolerance = 0.25; // largest start difference between two passes for an agreed word
    std::vector<std::string> vocabulary;  // phrases every pass prefers
};

// Word times are seconds since the first sample given to the live transcriber.
struct LiveUpdate {
    std::vector<Word> committedWords;  // final, in order
    std::vector<Word> tentativeWords;  // the current guess for the words after them
    bool isFinal = false;

    std::string committedText() const;
    std::string tentativeText() const;
    std::string text() const;
};

// Updates in pass order, buffered without limit; it ends after the final update.
class LiveUpdateStream {
public:
    // The next update; none once the stream has ended and every update was taken.
    std::optional<LiveUpdate> next();
    // The same, or none when nothing arrives within the timeout.
    std::optional<LiveUpdate> next(std::chrono::milliseconds timeout);
    bool hasEnded() const;

    void push(LiveUpdate update);
    void end();

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<LiveUpdate> updates_;
    bool ended_ = false;
};

class LiveTranscriber {
public:
    // One transcription of mono samples at the model rate with boost phrases; may throw.
    using Transcribe = std::function<std::vector<Word>(std::vector<float> samples,
                                                       const std::vector<std::string>& vocabulary)>;

    LiveTranscriber(Transcribe transcribe, double modelRate, LiveConfiguration configuration = {});
    // Ends the stream; a pass in progress is waited for.
    ~LiveTranscriber();
    LiveTranscriber(const LiveTranscriber&) = delete;
    LiveTranscriber& operator=(const LiveTranscriber&) = delete;

    LiveUpdateStream& updates() { return updates_; }

    // Mono samples at any rate; resampled to the model rate. Ignored after finish().
    void append(const std::vector<float>& samples, double sampleRate);
    // No more audio: the pass after the one in progress (if any) is the final one.
    void finish();

    // Passes started so far.
    int64_t passes() const;

    // A quiet place near `target` seconds of the samples: the centre of the quietest 20 ms frame
    // within a second either side, or the target itself when no frame fits.
    static double quietPoint(const std::vector<float>& samples, double target, double modelRate);
    // The leading words of `current` that match `previous` in text and (within the tolerance) start.
    static std::vector<Word> agreedWords(const std::vector<Word>& previous, const std::vector<Word>& current,
                                         double tolerance);

private:
    void scheduleRun();  // with lock_ held
    void startRun();     // with lock_ held
    void work();
    void run();
    void trimBuffer(const std::vector<float>& snapshot, double start);  // with lock_ held

    Transcribe transcribe_;
    LiveConfiguration configuration_;
    double modelRate_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::vector<float> buffer_;
    double bufferStart_ = 0;
    std::vector<Word> committed_;
    double committedEnd_ = 0;
    std::vector<Word> previous_;
    int64_t samplesSinceRun_ = 0;
    bool running_ = false;
    bool runRequested_ = false;
    bool finishRequested_ = false;
    bool done_ = false;
    bool stopping_ = false;
    int64_t passes_ = 0;

    LiveUpdateStream updates_;
    std::thread worker_;
};

}  // namespace tovik
