// The decisions a launch makes from what it finds: whether the welcome shows and at which step,
// whether the main window opens, and whether the permission check runs two seconds later.
#pragma once

#include <cstdint>

namespace tovik {

struct LaunchFacts {
    bool firstRun = false;             // "onboardingVersion" was below 1
    bool buildChanged = false;         // a stored "lastLaunchedBuild" differs from this build
    bool microphoneAuthorised = true;  // capture from a microphone is possible
    bool showWindowAtLaunch = true;    // the user's choice, on when never made
    bool loginItem = false;            // started by the desktop's autostart at login
    bool trayHost = true;              // the desktop shows tray icons: else the window is the way in
};

struct LaunchDecision {
    bool showsWelcome = false;
    int64_t welcomeStep = 1;
    bool opensMainWindow = false;
    bool permissionCheck = false;
    bool noTrayHost = false;  // the window is the way in: a notice says once why
};

LaunchDecision decideLaunch(const LaunchFacts& facts);

}  // namespace tovik
