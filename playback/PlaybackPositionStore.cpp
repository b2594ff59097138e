#include "playback/PlaybackPositionStore.h"

#include "app/preferences/PreferenceKeys.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tovik {

PlaybackPositionStore::PlaybackPositionStore(Preferences& defaults, const std::string& prefix)
    : defaults_(defaults),
      positionsKey_(prefix + PreferenceKey::playbackPositions),
      rateKey_(prefix + PreferenceKey::playbackRate),
      lastKey_(prefix + PreferenceKey::playbackLastPlayed) {}

// A stored value that is not a dictionary of numbers reads as empty, and the next write replaces it.
nlohmann::json PlaybackPositionStore::positions() const {
    auto stored = defaults_.dictionaryValue(positionsKey_);
    if (!stored) return nlohmann::json::object();
    for (const auto& [key, value] : stored->items())
        if (!value.is_number()) return nlohmann::json::object();
    return *stored;
}

std::optional<double> PlaybackPositionStore::position(const RecordingID& id) const {
    const auto all = positions();
    const auto found = all.find(id.description());
    if (found == all.end()) return std::nullopt;
    return found->get<double>();
}

void PlaybackPositionStore::setPosition(double seconds, const RecordingID& id) {
    auto all = positions();
    all[id.description()] = seconds >= 0 ? seconds : 0.0;
    defaults_.setDictionary(positionsKey_, all);
}

void PlaybackPositionStore::removePosition(const RecordingID& id) {
    auto all = positions();
    all.erase(id.description());
    defaults_.setDictionary(positionsKey_, all);
}

float PlaybackPositionStore::rate() const {
    const auto stored = defaults_.numberValue(rateKey_);
    if (!stored || !(*stored > 0)) return 1.0f;
    return static_cast<float>(*stored);
}

void PlaybackPositionStore::setRate(float rate) {
    // The store keeps only finite numbers; a rate that is none reads back as the default anyway.
    if (!std::isfinite(rate)) {
        defaults_.remove(rateKey_);
        return;
    }
    defaults_.setNumber(rateKey_, rate);
}

std::optional<RecordingID> PlaybackPositionStore::lastPlayed() const {
    const auto data = defaults_.dataValue(lastKey_);
    if (!data) return std::nullopt;
    return RecordingID::fromJSON(*data);
}

void PlaybackPositionStore::setLastPlayed(const std::optional<RecordingID>& id) {
    if (id) defaults_.setData(lastKey_, id->json());
    else defaults_.remove(lastKey_);
}

}  // namespace tovik
