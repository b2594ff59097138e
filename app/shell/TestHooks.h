// The test build's hooks: settings of the environment through which the test rig answers the
// alerts (TOVIK_TEST_ALERT_ANSWERS), starts a recording (TOVIK_TEST_RECORD) and reads the
// application's state back (TOVIK_TEST_STATE). Only test builds link them (tovik-test and the
// shell's tests); the program that ./scripts/run starts has none.
#pragma once

#include "app/shell/TovikApp.h"

#include <memory>
#include <string>

namespace tovik {

class TestHooks {
public:
    // Reads the settings; scripted answers replace the alert presenter of `services`.
    explicit TestHooks(TovikApp::Services& services);
    // Follows the application made with those services, from before its launch. The hooks
    // outlive it.
    void attach(TovikApp& app);

private:
    void writeState(TovikApp& app);
    void startRecording(TovikApp& app);

    std::shared_ptr<RecordingControl> recording_;
    std::string stateFile_;
    bool statePending_ = false;
};

}  // namespace tovik
