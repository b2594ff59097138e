#include "playback/PlayableItem.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tovik {

RecordingID RecordingID::of(std::chrono::system_clock::time_point date, double seconds) {
    const double since = std::chrono::duration<double>(date.time_since_epoch()).count();
    return {static_cast<int64_t>(std::floor(since)), static_cast<int64_t>(std::round(seconds))};
}

std::string RecordingID::description() const { return std::to_string(created) + "-" + std::to_string(duration); }

std::string RecordingID::json() const {
    return nlohmann::json{{"created", created}, {"duration", duration}}.dump();
}

std::optional<RecordingID> RecordingID::fromJSON(const std::string& bytes) {
    const auto parsed = nlohmann::json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const auto created = parsed.find("created");
    const auto duration = parsed.find("duration");
    if (created == parsed.end() || duration == parsed.end() || !created->is_number_integer() ||
        !duration->is_number_integer())
        return std::nullopt;
    return RecordingID{created->get<int64_t>(), duration->get<int64_t>()};
}

}  // namespace tovik
