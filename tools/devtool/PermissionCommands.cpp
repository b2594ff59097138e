// Permission probes: the system-audio self-test as the application runs it (verdict stored in
// the standard preferences), and the other probes the recorder and the settings read.
#include "tools/devtool/Command.h"
#include "tools/devtool/QtApplication.h"

#include "app/recording/Permissions.h"
#include "app/recording/SystemAudioSelfTest.h"

#include <QEventLoop>

#include <chrono>

namespace tovik::devtool {
namespace {

const char* stateName(Permissions::State state) {
    switch (state) {
    case Permissions::State::allowed: return "allowed";
    case Permissions::State::denied: return "denied";
    case Permissions::State::notAsked: return "notAsked";
    case Permissions::State::unknown: return "unknown";
    }
    return "unknown";
}

// One test, or with --retry S repeated tests until heard or S seconds have passed.
nlohmann::ordered_json systemAudioCheck(Arguments args) {
    const std::optional<std::string> retry = takeOption(args, "--retry");
    const double seconds = retry ? parseNumber(*retry, "S") : 0;
    if (!(seconds >= 0 && seconds <= 3600)) throw UsageError("S out of range");
    application();
    std::optional<bool> heard;
    {
        SystemAudioSelfTest test;
        QEventLoop loop;
        auto answered = [&](std::optional<bool> answer) {
            heard = answer;
            loop.quit();
        };
        if (retry) {
            test.check(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)), answered);
        } else {
            test.checkOnce(answered);
        }
        loop.exec();
    }
    nlohmann::ordered_json out;
    out["heard"] = heard ? nlohmann::ordered_json(*heard) : nlohmann::ordered_json(nullptr);
    out["state"] = stateName(Permissions::systemAudio());
    return out;
}

nlohmann::ordered_json permissions(const Arguments&) {
    return {{"microphone", Permissions::microphone()},
            {"systemAudio", stateName(Permissions::systemAudio())},
            {"checkAtLaunch", Permissions::checkAtLaunch()},
            {"otherAppPlaysAudio", Permissions::otherAppPlaysAudio()}};
}

Registration systemAudioCheckCommand{"system-audio-check", "[--retry S]", systemAudioCheck};
Registration permissionsCommand{"permissions", "", permissions};

}  // namespace
}  // namespace tovik::devtool
