/*
 * Turns pooled voice columns into unit vectors and groups those vectors into speakers. The
 * constructor unpacks a linear projection, and embed feeds it the mean and standard deviation of a
 * pool and scales the result with unitLength. clusterEmbeddings then reads plain dot products as
 * cosines, so it depends on that scaling. nearestVoicedLane places turns by time alone, without a
 * vector. Labels leave the clustering through renumberedByFirstAppearance, which makes them dense.
 */
#include "speech/speakers/Embedding.h"

#include "speech/runtime/inference/HalfFloat.h"
#include "speech/speakers/HuloError.h"
#include "speech/speakers/SideFile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace tovik::hulo {

// The layout is two little-endian 32-bit counts, then half floats: the weight row by row, then one
// bias per output. With 2 outputs and 4 inputs that is 8 + 2 * 2 * 5 = 28 bytes.
Embedding::Embedding(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8) throw HuloError::invalidModel("embedding sidecar is truncated");
    const uint64_t out = littleEndianUInt32(bytes.data());
    const uint64_t inputs = littleEndianUInt32(bytes.data() + 4);
    // The input count must be even because its first half takes the means and its second half the
    // deviations.
    if (out == 0 || inputs == 0 || inputs % 2 != 0 || bytes.size() != 8 + 2 * out * (inputs + 1)) {
        throw HuloError::invalidModel("embedding sidecar of " + std::to_string(out) + " x " + std::to_string(inputs) +
                                      " does not match " + std::to_string(bytes.size()) + " bytes");
    }
    std::vector<float> values(out * (inputs + 1));
    for (size_t i = 0; i < values.size(); ++i) {
        const uint8_t* p = bytes.data() + 8 + 2 * i;
        values[i] = halfToFloat(static_cast<uint16_t>(p[0] | p[1] << 8));
        // Every NaN of the file reads as the one positive quiet NaN, whatever its sign and payload.
        if (std::isnan(values[i])) values[i] = std::numeric_limits<float>::quiet_NaN();
    }
    weight_.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(out * inputs));
    bias_.assign(values.begin() + static_cast<std::ptrdiff_t>(out * inputs), values.end());
    out_ = static_cast<int64_t>(out);
    columns_ = static_cast<int64_t>(inputs / 2);
}

// Needs the plain sum and the sum of squares per column, from which mean and sample deviation
// follow without the single values. Fewer than two columns would make the divisor n - 1 zero or
// negative.
std::optional<std::vector<float>> Embedding::embed(const Pool& pool) const {
    const int64_t n = pool.count;
    if (n < 2) return std::nullopt;
    const int64_t c = columns_;
    std::vector<float> stats(static_cast<size_t>(2 * c));
    for (int64_t i = 0; i < c; ++i) {
        const double mean = pool.sum[i] / static_cast<double>(n);
        // Values 1 and 3 give sum 4, squares 10 and mean 2, so the variance is (10 - 2 * 4) / 1 =
        // 2.
        double variance = (pool.squares[i] - mean * (mean * static_cast<double>(n))) / static_cast<double>(n - 1);
        // Rounding can push the variance of near-constant values just below zero, and its root
        // would be NaN. The negated test also turns a NaN variance into zero.
        if (!(variance > 0)) variance = 0;
        stats[i] = static_cast<float>(mean);
        stats[c + i] = static_cast<float>(std::sqrt(variance));
    }
    std::vector<float> y(static_cast<size_t>(out_));
    for (int64_t o = 0; o < out_; ++o) {
        float sum = 0;
        for (int64_t k = 0; k < 2 * c; ++k) sum += weight_[o * 2 * c + k] * stats[k];
        y[o] = sum + bias_[o];
    }
    return unitLength(std::move(y));
}

std::vector<float> unitLength(std::vector<float> values) {
    float squares = 0;
    for (float v : values) squares += v * v;
    // The small term keeps an all-zero vector from dividing by zero; it comes back as zeros.
    const float norm = std::sqrt(squares) + 1e-8f;
    for (auto& v : values) v /= norm;
    return values;
}

// The first value of solo belongs to recording frame offset, and column i covers the p frames from
// i * p on. framesPerColumn must be positive, as it is a divisor. A negative column count gives an
// empty result.
std::vector<bool> voicedColumns(std::span<const float> solo, int64_t offset, int64_t columns, int64_t framesPerColumn) {
    std::vector<bool> flags(static_cast<size_t>(std::max<int64_t>(columns, 0)), false);
    const int64_t p = framesPerColumn;
    const auto count = static_cast<int64_t>(solo.size());
    // Bounds the loop to columns that can touch the solo frames, rounding the end up. With p = 4,
    // offset 6 and 5 values, frames 6 to 10 fall in columns 1 and 2, and the bounds are 1 and 14 /
    // 4 = 3.
    const int64_t low = std::max<int64_t>(0, offset / p);
    const int64_t high = std::min<int64_t>(columns, (offset + count + p - 1) / p);
    for (int64_t i = low; i < high; ++i) {
        int64_t soloFrames = 0;
        for (int64_t k = 0; k < p; ++k) {
            const int64_t index = i * p + k - offset;
            if (index >= 0 && index < count && solo[index] > 0) ++soloFrames;
        }
        // Frames outside solo count as not solo, so a column only partly covered still needs half
        // of its full p frames. In the example above, column 1 passes only if both frames 6 and 7
        // are solo.
        flags[i] = 2 * soloFrames >= p;
    }
    return flags;
}

// Starts with one cluster per vector and keeps joining the closest pair until none is close
// enough. The distance table takes n * n floats, and the pair search runs over it again for each
// join.
std::vector<int64_t> clusterEmbeddings(const std::vector<std::vector<float>>& embeddings, float cosine) {
    const size_t n = embeddings.size();
    if (n == 0) return {};
    if (n == 1) return {0};
    std::vector<std::vector<float>> d(n, std::vector<float>(n, 0.0f));
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            const size_t length = std::min(embeddings[i].size(), embeddings[j].size());
            float dot = 0;
            for (size_t k = 0; k < length; ++k) dot += embeddings[i][k] * embeddings[j][k];
            // One minus the dot product is the cosine distance only for vectors of unit length.
            d[i][j] = d[j][i] = 1.0f - dot;
        }
    }
    std::vector<bool> active(n, true);
    std::vector<float> size(n, 1.0f);
    std::vector<int64_t> representative(n);
    for (size_t i = 0; i < n; ++i) representative[i] = static_cast<int64_t>(i);
    const float limit = 1.0f - cosine;
    while (true) {
        bool found = false;
        size_t bi = 0;
        size_t bj = 0;
        float best = std::numeric_limits<float>::infinity();
        for (size_t i = 0; i < n; ++i) {
            if (!active[i]) continue;
            for (size_t j = i + 1; j < n; ++j) {
                if (!active[j]) continue;
                // The strict comparison keeps the first of equally close pairs, so ties resolve by
                // index order.
                if (!found || d[i][j] < best) {
                    best = d[i][j];
                    bi = i;
                    bj = j;
                    found = true;
                }
            }
        }
        // A pair exactly at the limit stays apart: with cosine 0.75, the average distance must be
        // below 0.25.
        if (!found || !(best < limit)) break;
        for (size_t k = 0; k < n; ++k) {
            if (!active[k] || k == bi || k == bj) continue;
            // Weighting by size keeps this the mean over all pairs of members. Sizes 2 and 1 at
            // distances 0.3 and 0.6 give (0.6 + 0.6) / 3 = 0.4.
            const float merged = (d[bi][k] * size[bi] + d[bj][k] * size[bj]) / (size[bi] + size[bj]);
            d[bi][k] = d[k][bi] = merged;
        }
        // The size may grow only after the distances are merged, since they use the old sizes. The
        // row of bj goes stale here, but inactive entries are skipped from now on.
        size[bi] += size[bj];
        active[bj] = false;
        for (auto& r : representative) {
            if (r == static_cast<int64_t>(bj)) r = static_cast<int64_t>(bi);
        }
    }
    return renumberedByFirstAppearance(representative);
}

// Compares the turns with the voiced lanes one by one; voicedTurns[k] holds the turns of
// voicedLanes[k]. Without turns to compare, the first lane is returned.
int64_t nearestVoicedLane(const std::vector<LabelledTurn>& turns,
                          const std::vector<std::vector<LabelledTurn>>& voicedTurns,
                          const std::vector<int64_t>& voicedLanes) {
    int64_t best = voicedLanes.front();
    double bestGap = std::numeric_limits<double>::infinity();
    double bestOverlap = -std::numeric_limits<double>::infinity();
    const size_t candidates = std::min(voicedTurns.size(), voicedLanes.size());
    for (size_t k = 0; k < candidates; ++k) {
        double gap = std::numeric_limits<double>::infinity();
        double overlap = 0;
        for (const auto& a : turns) {
            for (const auto& b : voicedTurns[k]) {
                // A positive value is the shared time, a negative one the distance: 1 to 3 against
                // 2 to 5 gives 1, while 1 to 3 against 5 to 6 gives -2, a gap of 2.
                const double d = std::min(a.end, b.end) - std::max(a.start, b.start);
                if (d > 0) {
                    overlap += d;
                    gap = 0;
                } else {
                    gap = std::min(gap, -d);
                }
            }
        }
        // Overlapping lanes all have gap 0, so among them the longest total overlap decides. Full
        // ties keep the earlier lane.
        if (gap < bestGap || (gap == bestGap && overlap > bestOverlap)) {
            best = voicedLanes[k];
            bestGap = gap;
            bestOverlap = overlap;
        }
    }
    return best;
}

std::vector<int64_t> renumberedByFirstAppearance(const std::vector<int64_t>& labels) {
    std::map<int64_t, int64_t> map;
    std::vector<int64_t> result;
    result.reserve(labels.size());
    for (int64_t label : labels) {
        const auto [entry, added] = map.try_emplace(label, static_cast<int64_t>(map.size()));
        result.push_back(entry->second);
    }
    return result;
}

}  // namespace tovik::hulo
