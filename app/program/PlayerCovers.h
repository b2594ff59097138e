// New covers reach the application's player: once a cover was embedded into the recording the
// player holds, the item takes the picture and the desktop's media controls show it.
#pragma once

namespace tovik {

class CoverEmbedding;
class TovikApp;

// Has the covers tell the player of the application object (and its place on the media controls,
// once started) of every new cover. The covers may outlive the application object: from then on
// they tell nothing.
void connectCoversToPlayer(CoverEmbedding& covers, TovikApp& app);

}  // namespace tovik
