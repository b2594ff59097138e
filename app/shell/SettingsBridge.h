// The settings window's bridge: the application's actions as the window's tabs call them. Each
// holds the application weakly and gives its neutral answer once the application is gone.
#pragma once

#include "app/presentation/SettingsActions.h"

namespace tovik {

class TovikApp;

SettingsActions settingsActions(TovikApp& app);

}  // namespace tovik
