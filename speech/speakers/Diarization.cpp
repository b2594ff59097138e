/*
 * Orders speaker turns by time and works out speaker numbers and counts from them. The constructor
 * trusts the numbers it is given, while fromLabelled replaces provisional labels with dense ones.
 * droppingMinorSpeakers adds up talk per speaker, filters the turns and sends the rest back
 * through fromLabelled, so the numbers of the result may differ from those of the object it was
 * called on.
 */
#include "speech/speakers/Diarization.h"

#include <algorithm>
#include <map>

namespace tovik {

Diarization::Diarization(std::vector<Turn> t, double d) : turns(std::move(t)), duration(d) {
    std::stable_sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) {
        return a.start < b.start || (a.start == b.start && a.speaker < b.speaker);
    });
    // The count is the highest number plus one, so gaps are counted too: speakers 0 and 2 alone
    // give 3.
    for (const auto& turn : turns) speakerCount = std::max(speakerCount, turn.speaker + 1);
}

Diarization Diarization::fromLabelled(std::vector<LabelledTurn> labelled, double duration) {
    std::stable_sort(labelled.begin(), labelled.end(), [](const LabelledTurn& a, const LabelledTurn& b) {
        return a.start < b.start || (a.start == b.start && a.label < b.label);
    });
    std::map<int64_t, int64_t> renumbered;
    Diarization result;
    result.duration = duration;
    result.turns.reserve(labelled.size());
    for (const auto& turn : labelled) {
        // The map's size is taken before the insertion, so a new label gets the number of labels
        // seen before it: 7, 3, 7 become 0, 1, 0.
        const auto [entry, added] = renumbered.try_emplace(turn.label, static_cast<int64_t>(renumbered.size()));
        result.turns.push_back({turn.start, turn.end, entry->second});
    }
    result.speakerCount = static_cast<int64_t>(renumbered.size());
    return result;
}

std::vector<Turn> Diarization::turnsOfSpeaker(int64_t speaker) const {
    std::vector<Turn> result;
    for (const auto& turn : turns) {
        if (turn.speaker == speaker) result.push_back(turn);
    }
    return result;
}

Diarization Diarization::droppingMinorSpeakers(double minimumShare) const {
    std::map<int64_t, double> talk;
    for (const auto& turn : turns) talk[turn.speaker] += turn.end - turn.start;
    // A share of 0.1 in a 60 second recording asks for 6 seconds of talk.
    const double threshold = minimumShare * duration;
    std::vector<int64_t> surviving;
    for (int64_t speaker = 0; speaker < speakerCount; ++speaker) {
        const auto found = talk.find(speaker);
        // A number without turns counts as 0 seconds and survives only a threshold of zero or
        // less.
        if (threshold <= (found == talk.end() ? 0.0 : found->second)) surviving.push_back(speaker);
    }
    if (static_cast<int64_t>(surviving.size()) >= speakerCount) return *this;
    std::vector<LabelledTurn> kept;
    for (const auto& turn : turns) {
        // The search needs ascending order, which the counting loop above gives.
        if (std::binary_search(surviving.begin(), surviving.end(), turn.speaker)) {
            kept.push_back({turn.start, turn.end, turn.speaker});
        }
    }
    return fromLabelled(std::move(kept), duration);
}

}  // namespace tovik
