#include "app/shell/LaunchDecisions.h"

namespace tovik {

LaunchDecision decideLaunch(const LaunchFacts& facts) {
    LaunchDecision decision;
    decision.showsWelcome = facts.firstRun || (facts.buildChanged && !facts.microphoneAuthorised);
    decision.welcomeStep = facts.firstRun ? 1 : 2;
    const bool windowWanted = !facts.trayHost || (facts.showWindowAtLaunch && !facts.loginItem);
    if (!facts.firstRun && !windowWanted) {
        decision.showsWelcome = false;
    } else {
        decision.opensMainWindow = true;
    }
    decision.permissionCheck = !decision.showsWelcome;
    decision.noTrayHost = !facts.trayHost;
    return decision;
}

}  // namespace tovik
