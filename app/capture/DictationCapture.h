// The microphone of one dictation, captured into memory: a record stream on the chosen source at
// its own format, mixed to one channel as the mean of its channels and brought to one rate, the
// rate of the first start, for the whole dictation. It follows a change of the sound setup (the
// source gone or changed, another default, a restarted server) by restarting, at most five times.
// Starting, restarting and tearing down run in order on the capture's own thread; the sound
// server's thread appends.
#pragma once

#include "speech/runtime/audio/FFmpegResampler.h"

#include <QLoggingCategory>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovik {

// The log of dictation: the capture, the controller and the paste.
const QLoggingCategory& dictationLog();

class DictationCapture {
public:
    static constexpr int maxRestarts = 5;

    struct Result {
        std::vector<float> samples;  // mono
        double rate = 0;             // 0: the capture never listened
    };

    struct Options {
        // Makes the resampler of one segment from the source's rate to the capture's; a null
        // result or an exception means it cannot be made. Tests replace it.
        std::function<ffmpeg::SwrPointer(int from, int to)> makeResampler;
        // Runs on the capture's thread after the sources were read and before the stream is
        // opened on the chosen one; tests take a source away there.
        std::function<void(const std::string& source)> beforeConnect;
    };

    DictationCapture();
    explicit DictationCapture(Options options);
    // Stops a capture that still runs; waits for nothing.
    ~DictationCapture();
    DictationCapture(const DictationCapture&) = delete;
    DictationCapture& operator=(const DictationCapture&) = delete;

    // Once per capture. Returns when the stream listens, or at once when stop() came first.
    // Throws RecorderError: "error.noMic" without a usable source, "error.micStart" when the
    // stream or its resampler cannot be made.
    void start();
    // Everything captured so far; returns at once and tears down behind it.
    Result stop();

    // The description of the source in use; empty until known.
    std::string micName() const;
    // The server's name of the source in use; empty until known.
    std::string sourceName() const;
    // Seconds of audio captured so far, at the capture's rate.
    double capturedSeconds() const;
    int restarts() const;
    // Changes of the sound setup seen while listening, the ignored ones after the last restart
    // included.
    int configurationChanges() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tovik
