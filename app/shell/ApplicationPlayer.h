// The application's player at launch: the shared player's hooks into Activity, the Now Playing
// controller on the desktop's media controls, and the player following the library.
#pragma once

namespace tovik {

// Once per process; a second call does nothing.
void startApplicationPlayer();

}  // namespace tovik
