// The main window's menu bar joined to the application: its items run the application's
// commands, and its record, dictate and Samenvatten items follow every refresh of the tray menu.
#pragma once

#include "app/ui/MainMenu.h"

namespace tovik {

class MainWindowSelection;
class TovikApp;

// The menu's find and print go out as `notices`; its Samenvatten items act on the recording
// `selection` holds.
MainMenu* makeMainMenu(TovikApp& app, WindowNotices& notices, const MainWindowSelection& selection);

}  // namespace tovik
