// Where the listener stopped in each recording, the playback speed and the recording played
// last, kept from one run to the next in a preferences store under three keys with one prefix.
// Recordings are keyed by their RecordingID, never by path. Main thread only: each position
// write reads, changes and writes the whole dictionary.
#pragma once

#include "app/preferences/Preferences.h"
#include "playback/PlayableItem.h"

#include <optional>
#include <string>

namespace tovik {

class PlaybackPositionStore {
public:
    PlaybackPositionStore(Preferences& defaults, const std::string& prefix);

    std::optional<double> position(const RecordingID& id) const;
    // A negative or non-numeric position is stored as 0.
    void setPosition(double seconds, const RecordingID& id);
    void removePosition(const RecordingID& id);

    // The stored speed when above 0, else 1.0.
    float rate() const;
    void setRate(float rate);

    std::optional<RecordingID> lastPlayed() const;
    void setLastPlayed(const std::optional<RecordingID>& id);

private:
    nlohmann::json positions() const;

    Preferences& defaults_;
    std::string positionsKey_;
    std::string rateKey_;
    std::string lastKey_;
};

}  // namespace tovik
