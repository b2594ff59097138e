// The self-test that tells whether the computer's own sound reaches a recording: a 440 Hz tone
// far below hearing (3e-4 of full scale, about -70 dBFS) on a playback stream of our own into the
// default output, heard on that output's monitor, where a recording listens. A stream the sound server cannot make or keep, or a server that
// cannot be reached, gives no answer; every stream made is gone again before the test returns.
#pragma once

#include "app/preferences/AppLanguage.h"
#include "app/preferences/Preferences.h"
#include "app/threads/TaskPool.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovik {

inline constexpr double selfTestToneFrequency = 440;
inline constexpr float selfTestToneAmplitude = 3e-4f;
// Heard when the loudest sample in the tone window is above this (exactly this is not heard).
inline constexpr float selfTestHeardAbove = 7.5e-5f;
inline constexpr std::chrono::milliseconds selfTestSettle{150};
inline constexpr std::chrono::milliseconds selfTestToneWindow{500};
inline constexpr std::chrono::milliseconds selfTestTail{50};
inline constexpr std::chrono::milliseconds selfTestRetryPause{2000};

// One test, on the calling thread (it blocks for about 0.7 s): true heard, false not heard, none
// when it could not run. Stores nothing.
std::optional<bool> runSystemAudioTest();

// The tests the application asks for: each runs off the main thread, stores its verdict as
// "systemAudioChecked" (none stores nothing) and answers on the main thread, unless this object
// is gone by then. Made and used on the main thread, with the application object in place.
class SystemAudioSelfTest {
public:
    using Answer = std::function<void(std::optional<bool> heard)>;

    explicit SystemAudioSelfTest(Preferences& standard = standardDefaults());
    // Waits for a test that is running.
    ~SystemAudioSelfTest();
    SystemAudioSelfTest(const SystemAudioSelfTest&) = delete;
    SystemAudioSelfTest& operator=(const SystemAudioSelfTest&) = delete;

    void checkOnce(Answer answer);
    // Repeats the test, 2 s apart, until it hears the tone or `duration` has passed; a zero
    // duration is one test. A test that cannot run ends the repeats at once with no answer.
    void check(std::chrono::milliseconds duration, Answer answer);
    bool otherAppPlaysAudio() const;

private:
    void attempt(std::chrono::steady_clock::time_point deadline, Answer answer);

    Preferences& standard_;
    std::unique_ptr<QObject> guard_;
    TaskPool pool_{"tovik.selftest"};  // last: its work ends before the rest goes
};

// The self-test behind the shell's abstract self-test `Interface`, which declares checkOnce,
// check and otherAppPlaysAudio with an `Answer` of the same shape.
template <class Interface>
class SystemAudioSelfTestAs final : public Interface {
public:
    explicit SystemAudioSelfTestAs(Preferences& standard = standardDefaults()) : test_(standard) {}
    void checkOnce(typename Interface::Answer answer) override { test_.checkOnce(std::move(answer)); }
    void check(std::chrono::seconds duration, typename Interface::Answer answer) override {
        test_.check(duration, std::move(answer));
    }
    bool otherAppPlaysAudio() override { return test_.otherAppPlaysAudio(); }

private:
    SystemAudioSelfTest test_;
};

}  // namespace tovik
