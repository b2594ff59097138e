// What the shell asks of the self-test that tells whether the computer's own sound reaches a
// recording, and the stored permission state it keeps. The settings build the real test; until
// then the application holds a stand-in that never has an answer.
#pragma once

#include "app/preferences/Preferences.h"
#include "app/recording/Permissions.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovik {

class SystemAudioCheck {
public:
    // true: heard; false: not heard; none: no test could run.
    using Answer = std::function<void(std::optional<bool> heard)>;
    using State = Permissions::State;

    virtual ~SystemAudioCheck() = default;
    // One test; `answer` runs later on the main thread.
    virtual void checkOnce(Answer answer) = 0;
    // Repeats the test every 2 s until it hears the tone or `duration` has passed.
    virtual void check(std::chrono::seconds duration, Answer answer) = 0;
    // Whether another process plays sound now.
    virtual bool otherAppPlaysAudio() = 0;
    // The stored verdicts as one state (see Permissions::systemAudio).
    static State storedState(const Preferences& standard) { return Permissions::systemAudio(standard); }
};

// The stand-in: no test runs, so there is never an answer, and nothing is known to play.
class NoSystemAudioCheck final : public SystemAudioCheck {
public:
    void checkOnce(Answer answer) override { answer(std::nullopt); }
    void check(std::chrono::seconds, Answer answer) override { answer(std::nullopt); }
    bool otherAppPlaysAudio() override { return false; }
};

}  // namespace tovik
