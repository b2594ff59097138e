// Voice embeddings and the joining of lanes into speakers: the projection from a lane's pooled
// voice columns to a unit vector, the columns a lane owns, clustering by cosine similarity, and
// the nearest voiced lane for a lane without an embedding.
#pragma once

#include "speech/speakers/Diarization.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tovik::hulo {

class Embedding {
public:
    struct Pool {
        std::vector<double> sum;
        std::vector<double> squares;
        int64_t count = 0;
    };

    // Parses "hulo_embed.f16"; throws HuloError invalidModel when its header and size disagree.
    explicit Embedding(std::span<const uint8_t> bytes);

    // None when fewer than two columns were pooled.
    std::optional<std::vector<float>> embed(const Pool& pool) const;

    int64_t out() const { return out_; }
    int64_t columns() const { return columns_; }
    const std::vector<float>& weight() const { return weight_; }
    const std::vector<float>& bias() const { return bias_; }

private:
    std::vector<float> weight_;  // out x 2·columns
    std::vector<float> bias_;
    int64_t out_ = 0;
    int64_t columns_ = 0;
};

// One run of the voice graph: the window's first voice frame, the range of its own output columns
// that is kept, and the recording column the first kept one fills.
struct VoiceWindow {
    int64_t start = 0;
    int64_t keepLow = 0;
    int64_t keepHigh = 0;
    int64_t placeLow = 0;
    bool operator==(const VoiceWindow&) const = default;
};

std::vector<float> unitLength(std::vector<float> values);
// Flags for `columns` columns: true where at least half of the column's frames are solo frames of the lane.
std::vector<bool> voicedColumns(std::span<const float> solo, int64_t offset, int64_t columns, int64_t framesPerColumn);
// Average-linkage clustering on cosine distance; labels by first appearance.
std::vector<int64_t> clusterEmbeddings(const std::vector<std::vector<float>>& embeddings, float cosine);
// The voiced lane that overlaps the turns most, or comes nearest in time. `voicedLanes` is not empty.
int64_t nearestVoicedLane(const std::vector<LabelledTurn>& turns,
                          const std::vector<std::vector<LabelledTurn>>& voicedTurns,
                          const std::vector<int64_t>& voicedLanes);
std::vector<int64_t> renumberedByFirstAppearance(const std::vector<int64_t>& labels);

}  // namespace tovik::hulo
