// The application's player at launch: the player's hooks into Activity, the Now Playing
// controller on the desktop's media controls, and the player following the library.
#pragma once

#include "playback/SharedPlayer.h"

namespace tovik {

// The hooks the program makes the player with: no playback while a recording runs, and the
// files being fetched listed in Activity.
SharedPlayerHooks applicationPlayerHooks();

// Once per process; a second call does nothing.
void startApplicationPlayer(PlayerModel& player);

}  // namespace tovik
