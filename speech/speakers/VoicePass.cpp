// The voice pass: one voice embedding per lane that speaks alone long enough, clustered into
// speakers, so that one person keeps one label across the pieces of a long recording.
#include "speech/speakers/Model.h"

#include "speech/runtime/audio/SampleSource.h"
#include "speech/speakers/HuloError.h"

#include <algorithm>
#include <cmath>
#include <future>

namespace tovik::hulo {

// Covers the recording with overlapping windows of m mel frames and keeps each column from exactly
// one of them, away from the window's edges where possible. Take m 100, g 10, p 10 and 250 usable
// frames in 25 columns. The windows start at 0, 80 and 150, and supply columns 0 to 9, 9 to 17 and
// 17 to 25, ends excluded.
std::vector<VoiceWindow> Model::voicePlan(int64_t usableFrames, int64_t columns) const {
    const Meta::VoiceInfo& voice = *meta_.voice;
    const int64_t m = voice.melFrames;
    const int64_t g = voice.marginMelFrames;
    const int64_t p = voice.melFramesPerColumn;
    // One window holds everything, so all columns are kept, margins included.
    if (m >= usableFrames) return {{0, 0, columns, 0}};
    std::vector<VoiceWindow> plan;
    const int64_t hop = m - 2 * g;  // positive: the loader refuses windows not longer than both margins
    int64_t s = 0;
    int64_t placed = 0;
    while (true) {
        int64_t keep;
        if (s + m < usableFrames) {
            keep = (s + m - g) / p;
        } else {
            // The last window is moved back to end with the recording, so it is full length. It
            // overlaps its predecessor more than usual; keepLow then skips the columns already
            // placed, in the example 2 instead of 1.
            s = usableFrames - m;
            keep = columns;
        }
        const int64_t base = s / p;
        plan.push_back({s, placed - base, keep - base, placed});
        if (keep >= columns) break;
        s += hop;
        placed = keep;
    }
    return plan;
}

// Runs the voice graph on one full window and returns a single flat vector, column after column.
// The size is checked with the embedding's column width, while voiceLabels walks the result in
// steps of columnsDim, so the two must be equal.
std::vector<std::vector<float>> Model::voiceColumns(const std::vector<float>& features) const {
    const Meta::VoiceInfo& voice = *meta_.voice;
    const std::string name = voice.graph.sessionName();
    const int64_t mels = voiceFrontend_->geometry().mels;
    auto outputs = sessions_.at(name)->run(
        {{voice.graph.inputs[0], Tensor::float32(features, {1, voice.melFrames, mels})}}, voice.graph.outputs);
    auto checked = checkedOutputs(outputs, {(voice.melFrames / voice.melFramesPerColumn) * embedding_->columns()}, name);
    if (checked.empty()) throw HuloError::predictionFailed(name + " returned too few outputs");
    return checked;
}

// Returns one label per lane, in the order of `lanes`. Lanes with enough solo speech get an
// embedding pooled from their solo columns and are clustered; the rest are given a label
// afterwards, by folding or by a new number.
std::vector<int64_t> Model::voiceLabels(const std::vector<Lane>& lanes, SampleSource& source, int64_t frames,
                                        std::span<const float> mean) const {
    const Meta::VoiceInfo& voice = *meta_.voice;
    const Meta::JoinInfo& join = *meta_.join;
    const Frontend& front = *voiceFrontend_;
    const int64_t p = voice.melFramesPerColumn;
    const int64_t m = voice.melFrames;
    const int64_t d = voice.columnsDim;
    const int64_t mels = front.geometry().mels;

    const int64_t v = front.geometry().frameCount(source.length());
    // The two front ends may count different numbers of frames, and the smaller count is valid for
    // both. A trailing partial column is dropped: 1003 frames at 8 per column give 125 columns and
    // u 1000.
    const int64_t usable = std::min(frames, v);
    const int64_t columns = usable / p;
    const int64_t u = columns * p;
    const auto minimumSolo = static_cast<int64_t>(std::round(join.minSoloS / meta_.frames.stepS));

    std::vector<std::optional<std::vector<bool>>> selections(lanes.size());
    std::vector<std::optional<Embedding::Pool>> pools(lanes.size());
    for (size_t i = 0; i < lanes.size(); ++i) {
        float solo = 0;
        for (float x : lanes[i].solo) solo += x;
        // Such a lane keeps an empty selection and an empty pool. Later steps test for that, and
        // its label stays -1 until the end.
        if (static_cast<int64_t>(solo) < minimumSolo) continue;
        selections[i] = voicedColumns(lanes[i].solo, lanes[i].offset, columns, p);
        pools[i] = Embedding::Pool{std::vector<double>(d, 0.0), std::vector<double>(d, 0.0), 0};
    }

    std::vector<VoiceWindow> toRun;
    for (const auto& window : voicePlan(u, columns)) {
        // With no whole column in the recording the plan is a single empty window, which is
        // dropped here, so no graph runs.
        if (window.keepHigh <= window.keepLow) continue;
        bool wanted = false;
        for (const auto& selection : selections) {
            if (!selection) continue;
            // Runs the graph for a window only if some lane selected a column that this window
            // supplies. The selection is indexed by recording column, hence placeLow and not
            // keepLow.
            for (int64_t c = window.placeLow; c < window.placeLow + (window.keepHigh - window.keepLow); ++c) {
                if ((*selection)[c]) wanted = true;
            }
        }
        if (wanted) toRun.push_back(window);
    }

    // A window's features from its own samples, its frames counted from the window's start.
    const auto samplesOf = [&front](SampleWindow& reader, const VoiceWindow& window, int64_t count) {
        return reader.copy(front.firstSample(window.start), front.endSample(window.start + count));
    };
    const auto featuresOf = [&](const std::vector<float>& samples, int64_t count) {
        // A recording shorter than the window leaves zero rows at the end. pieceFeatures, by
        // contrast, repeats its last row.
        std::vector<float> buffer(static_cast<size_t>(m * mels), 0.0f);
        const std::vector<float> rows = front.features(samples, 0, count, mean);
        std::copy(rows.begin(), rows.end(), buffer.begin());
        return buffer;
    };
    // Translates window column j into recording column c and adds it to each lane that selected
    // it. The plan's kept ranges do not overlap, so a lane counts a column once even though the
    // windows do overlap.
    const auto pool = [&](const VoiceWindow& window, const std::vector<float>& vectors) {
        for (int64_t j = window.keepLow; j < window.keepHigh; ++j) {
            const int64_t c = window.placeLow + (j - window.keepLow);
            for (size_t i = 0; i < lanes.size(); ++i) {
                if (!selections[i] || !(*selections[i])[c]) continue;
                auto& target = *pools[i];
                for (int64_t k = 0; k < d; ++k) {
                    const auto x = static_cast<double>(vectors[j * d + k]);
                    target.sum[k] += x;
                    target.squares[k] += x * x;
                }
                target.count += 1;
            }
        }
    };

    // One voice graph run in flight at a time, on this thread, while a helper prepares the next
    // window's features. The windows to run start in increasing order, so one forward pass over
    // the source reads them all.
    if (!toRun.empty()) {
        SampleWindow reader(source);
        // Less than m only when the whole recording is shorter than a window; any other window in
        // the plan fits entirely before u.
        const auto countOf = [&](const VoiceWindow& window) { return std::min(u - window.start, m); };
        std::vector<float> features = featuresOf(samplesOf(reader, toRun[0], countOf(toRun[0])), countOf(toRun[0]));
        for (size_t t = 0; t < toRun.size(); ++t) {
            std::future<std::vector<float>> next;
            if (t + 1 < toRun.size()) {
                const int64_t count = countOf(toRun[t + 1]);
                // The samples are copied out on this thread when the lambda is built, so the
                // reader is not shared with the helper.
                next = std::async(std::launch::async, [&featuresOf, samples = samplesOf(reader, toRun[t + 1], count),
                                                       count] { return featuresOf(samples, count); });
            }
            const auto output = voiceColumns(features);
            pool(toRun[t], output[0]);
            if (next.valid()) features = next.get();
        }
    }

    std::vector<int64_t> voicedLanes;
    std::vector<std::vector<float>> embeddings;
    for (size_t i = 0; i < lanes.size(); ++i) {
        if (!pools[i]) continue;
        // A lane that had a pool can still come back without an embedding and is then handled as
        // voiceless. voicedLanes remembers which lane each embedding belongs to, because the
        // clusters are numbered by embedding.
        if (auto e = embedding_->embed(*pools[i])) {
            voicedLanes.push_back(static_cast<int64_t>(i));
            embeddings.push_back(std::move(*e));
        }
    }
    std::vector<int64_t> labels(lanes.size(), -1);
    const std::vector<int64_t> clusters = clusterEmbeddings(embeddings, join.cosine);
    for (size_t k = 0; k < clusters.size(); ++k) labels[voicedLanes[k]] = clusters[k];

    // Folding gives a voiceless lane the label of the voiced lane nearest in time, so it adds no
    // speaker. It needs at least one voiced lane to fold into; without one, each lane gets a
    // number of its own below.
    if (join.voiceless && *join.voiceless == "fold" && !voicedLanes.empty()) {
        std::vector<std::vector<LabelledTurn>> voicedTurns;
        for (int64_t lane : voicedLanes) voicedTurns.push_back(lanes[lane].turns);
        for (size_t i = 0; i < lanes.size(); ++i) {
            if (labels[i] >= 0) continue;
            labels[i] = labels[nearestVoicedLane(lanes[i].turns, voicedTurns, voicedLanes)];
        }
        return renumberedByFirstAppearance(labels);
    }
    // New numbers start after the highest cluster, so they cannot collide: clusters 0, 1, 0 and
    // two voiceless lanes give the latter 2 and 3.
    int64_t next = clusters.empty() ? 0 : *std::max_element(clusters.begin(), clusters.end()) + 1;
    for (auto& label : labels) {
        if (label < 0) label = next++;
    }
    return labels;
}

}  // namespace tovik::hulo
