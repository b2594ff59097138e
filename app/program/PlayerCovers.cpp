#include "app/program/PlayerCovers.h"

#include "app/covers/CoverEmbedding.h"
#include "app/shell/TovikApp.h"
#include "playback/LibraryPlayback.h"

#include <QPointer>

namespace tovik {

void connectCoversToPlayer(CoverEmbedding& covers, TovikApp& app) {
    // The media controls start with the launch, after this call: they are looked up at each cover.
    covers.updatePlayingArtwork = [app = QPointer<TovikApp>(&app)](const std::filesystem::path& folder) {
        if (!app) return;
        ShellContext& context = app->context();
        if (PlayerModel* player = context.services().player) updatePlayingArtwork(*player, folder, context.nowPlaying());
    };
}

}  // namespace tovik
