// The run of the labelling model over one recording: pieces, graphs, activity decisions, lanes.
#include "speech/speakers/Model.h"

#include "speech/runtime/audio/Resample.h"
#include "speech/runtime/audio/SampleSource.h"
#include "speech/speakers/HuloError.h"

#include <algorithm>
#include <cmath>
#include <future>

namespace tovik::hulo {

namespace {

// Both passes over the recording's means use these two values, whether the two front ends share
// one pass or each take their own.
constexpr int64_t meanChunkFrames = 6000;
constexpr int64_t meanConcurrency = 2;

Tensor floatTensor(std::vector<float> values, std::vector<int64_t> shape) {
    return Tensor::float32(values, std::move(shape));
}

}  // namespace

// Maps the graphs' raw outputs onto 0 to 1, the scale on which Decision's thresholds are compared;
// an input of 0 gives 0.5. For a strongly negative input the exponential overflows to infinity and
// the result is 0, not a NaN.
std::vector<float> sigmoid(std::span<const float> values) {
    std::vector<float> result(values.size());
    for (size_t i = 0; i < values.size(); ++i) result[i] = 1.0f / (std::exp(-values[i]) + 1.0f);
    return result;
}

// Element type and total count are both checked before the values are copied out, and a wrong type
// ends in the same error as a wrong count. The shape is not compared, so callers index the result
// as one flat array in the layout they expect.
std::vector<float> checkedFloats(const Tensor& tensor, int64_t expected, const std::string& graph) {
    if (tensor.element() == TensorElement::float32 && tensor.elementCount() == expected) return *tensor.floats();
    throw HuloError::predictionFailed(graph + " returned " + std::to_string(tensor.elementCount()) +
                                      " values, expected " + std::to_string(expected));
}

// Pairs outputs with expected sizes up to the shorter of the two lists, so a missing output is no
// error here. Callers must compare the size of the result before indexing it.
std::vector<std::vector<float>> checkedOutputs(const std::vector<Tensor>& tensors, const std::vector<int64_t>& expected,
                                               const std::string& graph) {
    std::vector<std::vector<float>> result;
    for (size_t i = 0; i < std::min(tensors.size(), expected.size()); ++i) {
        result.push_back(checkedFloats(tensors[i], expected[i], graph));
    }
    return result;
}

// Turns one piece's probabilities into runs of active frames per query. The mask is flat, one row
// of `frames` values per query, and each stretch is half open: with frames 1, 2 and 4 of 5 active,
// the query yields {q, 1, 3} and {q, 4, 5}. Results come out in query order and, within a query,
// in time order.
std::vector<Decision::Stretch> Decision::stretches(std::span<const float> presence, std::span<const float> mask,
                                                   int64_t frames) const {
    std::vector<Stretch> result;
    std::vector<float> row(static_cast<size_t>(std::max<int64_t>(frames, 0)));
    for (size_t i = 0; i < presence.size(); ++i) {
        // The negated comparison also drops a query whose presence is NaN.
        if (!(presence[i] > presenceThreshold)) continue;
        const auto q = static_cast<int64_t>(i);
        for (int64_t j = 0; j < frames; ++j) {
            // Under the product rule a mask of 0.8 with a presence of 0.5 counts as 0.4 against
            // the mask threshold; otherwise the mask stands alone and presence only decides
            // whether the query takes part.
            row[j] = rule == Rule::product ? mask[q * frames + j] * presence[i] : mask[q * frames + j];
        }
        // Each block of `pool` frames is replaced by its mean, so a block becomes active or
        // inactive as a whole. The last block is divided by its own length: 10 frames with a pool
        // of 4 give blocks of 4, 4 and 2.
        if (pool > 1) {
            for (int64_t b = 0; b < frames; b += pool) {
                const int64_t e = std::min(b + pool, frames);
                float sum = 0;
                for (int64_t j = b; j < e; ++j) sum += row[j];
                const float mean = sum / static_cast<float>(e - b);
                for (int64_t j = b; j < e; ++j) row[j] = mean;
            }
        }
        int64_t start = -1;
        for (int64_t j = 0; j < frames; ++j) {
            const bool active = row[j] > maskThreshold;
            if (active && start < 0) start = j;
            if (!active && start >= 0) {
                result.push_back({q, start, j});
                start = -1;
            }
        }
        // A run still open after the last frame has seen no inactive frame to close it, so it is
        // closed here at `frames`.
        if (start >= 0) result.push_back({q, start, frames});
    }
    return result;
}

// A frame covers half a step on each side of its centre, and `end` is exclusive, so the last frame
// is end - 1. With a step of 0.1 and a first centre of 0.05, the stretch 2 to 5 becomes 0.2 s to
// 0.5 s. Times count from frame 0 of the recording, which suits the single-piece path; lanes()
// adds the piece's offset itself.
Diarization diarizationOfStretches(const std::vector<Decision::Stretch>& stretches, const FrameClock& clock,
                                   double duration) {
    std::vector<LabelledTurn> turns;
    const double s = clock.step;
    const double c = clock.firstCentre;
    for (const auto& stretch : stretches) {
        double start = (c + s * static_cast<double>(stretch.first)) - s / 2;
        // When the first centre lies less than half a step into the recording, frame 0 would begin
        // before zero.
        if (start <= 0) start = 0;
        const double end = s / 2 + (c + s * static_cast<double>(stretch.end - 1));
        turns.push_back({start, end, stretch.query});
    }
    return Diarization::fromLabelled(std::move(turns), duration);
}

// Joins turns of one label that overlap or meet, such as a voice cut in two where one piece ends
// and the next begins. The result is ordered by label and then start, not by time alone.
std::vector<LabelledTurn> mergeTouchingTurns(std::vector<LabelledTurn> turns) {
    // With equal labels adjacent and starts increasing, comparing each turn with the last merged
    // one is enough.
    std::stable_sort(turns.begin(), turns.end(), [](const LabelledTurn& a, const LabelledTurn& b) {
        return a.label < b.label || (a.label == b.label && a.start < b.start);
    });
    std::vector<LabelledTurn> merged;
    for (const auto& turn : turns) {
        // The small tolerance lets two ends meet although they were computed from different
        // pieces' offsets. Taking the larger end keeps a turn that lies inside its predecessor
        // from shortening it: 0 to 2, 1 to 1.5 and 2 to 4 become 0 to 4.
        if (!merged.empty() && merged.back().label == turn.label && turn.start <= merged.back().end + 1e-6) {
            merged.back().end = std::max(merged.back().end, turn.end);
        } else {
            merged.push_back(turn);
        }
    }
    return merged;
}

// Takes the first window long enough, which is the shortest one as long as the list is in
// increasing length. pieceFeatures and inferPiece both ask with the piece's length and so agree on
// the window; a different answer in one of them would give the encoder a buffer of the wrong
// shape.
const Meta::WindowInfo& Model::windowFor(int64_t frames) const {
    for (const auto& window : windows_) {
        if (window.frames >= frames) return window;
    }
    return windows_.back();
}

// Computes one row of mel values per frame and fills up to the window's length, since the encoder
// is fed exactly window.frames rows.
std::vector<float> Model::pieceFeatures(std::span<const float> samples, int64_t first, int64_t end,
                                        std::span<const float> mean) const {
    const int64_t length = end - first;
    const int64_t mels = frontend_.geometry().mels;
    const Meta::WindowInfo& window = windowFor(length);
    std::vector<float> buffer(static_cast<size_t>(window.frames * mels), 0.0f);
    const std::vector<float> rows = frontend_.features(samples, first, end, mean);
    std::copy(rows.begin(), rows.end(), buffer.begin());
    if (length > 0) {
        // Padding repeats the last real row: with 70 frames in a window of 100, rows 70 to 99 copy
        // row 69. The check on length matters because with no rows there is no last row to step
        // back to.
        for (int64_t r = length; r < window.frames; ++r) {
            std::copy_n(rows.end() - mels, mels, buffer.begin() + r * mels);
        }
    }
    return buffer;
}

// Runs two graphs in turn. The encoder gives a low-rate sequence and a full-rate one; the second
// graph takes the low-rate one whole and the full-rate one cut into chunks, and returns presence,
// embeddings and one mask per chunk. Those masks are joined into one mask per query, cut to the
// piece's real length so that padding never reaches the decisions.
Model::PieceOutput Model::inferPiece(const std::vector<float>& features, int64_t first, int64_t end) const {
    const int64_t length = end - first;
    const Meta::WindowInfo& w = windowFor(length);
    const int64_t dim = meta_.model.dim;
    const int64_t q = meta_.model.queries;
    const int64_t mels = frontend_.geometry().mels;

    const std::string encoderName = w.encoder.sessionName();
    const auto encoded = checkedOutputs(
        sessions_.at(encoderName)->run({{w.encoder.inputs[0], floatTensor(features, {1, w.frames, mels})}},
                                       w.encoder.outputs),
        {dim * w.low, dim * w.frames}, encoderName);
    // checkedOutputs accepts a short list, so this check has to come before encoded[1] is read.
    if (encoded.size() < 2) throw HuloError::predictionFailed(encoderName + " returned too few outputs");

    std::map<std::string, Tensor> inputs;
    inputs.emplace(w.queries.inputs[0], floatTensor(encoded[0], {1, w.low, dim}));
    int64_t offset = 0;
    // Input 0 is the low-rate sequence, hence k + 1 for chunk k. The offset counts frames, each
    // `dim` values wide: with chunks of 40 and 30 and a dim of 8, the second starts at value 320.
    // Together the chunks must not exceed the window's frames, which is all that encoded[1] holds.
    for (size_t k = 0; k < w.chunks.size(); ++k) {
        const auto begin = encoded[1].begin() + offset * dim;
        inputs.emplace(w.queries.inputs[k + 1],
                       floatTensor(std::vector<float>(begin, begin + w.chunks[k] * dim), {1, w.chunks[k], dim}));
        offset += w.chunks[k];
    }
    // This order fixes the indexes used below: 0 is presence, 1 the embeddings, and k + 2 the mask
    // of chunk k.
    std::vector<int64_t> expected = {q, q * dim};
    for (int64_t chunk : w.chunks) expected.push_back(q * chunk);
    const std::string queriesName = w.queries.sessionName();
    const auto outputs = checkedOutputs(sessions_.at(queriesName)->run(inputs, w.queries.outputs), expected, queriesName);
    if (outputs.size() < expected.size()) throw HuloError::predictionFailed(queriesName + " returned too few outputs");

    PieceOutput result;
    result.presence = outputs[0];
    result.embeddings = outputs[1];
    // Rows are `length` apart here, not window.frames, and stretches() and lanes() index the mask
    // with that same width.
    result.mask.assign(static_cast<size_t>(q * length), 0.0f);
    int64_t c = 0;
    for (size_t k = 0; k < w.chunks.size() && k + 2 < outputs.size(); ++k) {
        // The chunk that crosses the piece's end is clipped and later ones are skipped: for a
        // length of 70 and chunks of 40 and 40, the copies are 40 and 30 frames. The source still
        // steps by the full chunk width.
        const int64_t m = std::min(length - c, w.chunks[k]);
        if (m <= 0) break;
        for (int64_t query = 0; query < q; ++query) {
            std::copy_n(outputs[k + 2].begin() + query * w.chunks[k], m, result.mask.begin() + query * length + c);
        }
        c += w.chunks[k];
    }
    return result;
}

// Builds one lane for each query that has at least one stretch in this piece. A lane carries its
// turns in recording time and marks the frames where it speaks alone, which voiceLabels needs to
// collect voice columns from one speaker at a time.
std::vector<Model::Lane> Model::lanes(int64_t piece, int64_t first, int64_t end, const PieceOutput& output) const {
    const int64_t length = end - first;
    const std::vector<float> p = sigmoid(output.presence);
    const std::vector<float> m = sigmoid(output.mask);
    const auto stretches = decision_.stretches(p, m, length);
    std::vector<int64_t> active;
    for (const auto& s : stretches) {
        if (std::find(active.begin(), active.end(), s.query) == active.end()) active.push_back(s.query);
    }
    std::sort(active.begin(), active.end());
    // This test reads the mask without pooling or the presence factor, so solo frames need not
    // match the lane's turns exactly.
    const auto isActive = [&](int64_t query, int64_t frame) { return m[query * length + frame] > decision_.maskThreshold; };
    const double step = clock_.step;
    const double offsetSeconds = meta_.frames.stepS * static_cast<double>(first);
    std::vector<Lane> result;
    for (int64_t query : active) {
        Lane lane;
        lane.piece = piece;
        lane.query = query;
        lane.offset = first;
        lane.solo.assign(static_cast<size_t>(length), 0.0f);
        for (int64_t j = 0; j < length; ++j) {
            if (!isActive(query, j)) continue;
            bool alone = true;
            // Other speakers are looked for among the active queries alone; a query without a
            // stretch cannot spoil a solo frame, whatever its mask says.
            for (int64_t other : active) {
                if (other != query && isActive(other, j)) alone = false;
            }
            if (alone) lane.solo[j] = 1.0f;
        }
        for (const auto& s : stretches) {
            if (s.query != query) continue;
            // The clamp works on piece time, before the offset is added, so no turn starts before
            // its own piece does.
            double start = (clock_.firstCentre + step * static_cast<double>(s.first)) - step * 0.5;
            if (start <= 0) start = 0;
            const double stop = (clock_.firstCentre + step * static_cast<double>(s.end - 1)) + step * 0.5;
            // Labels must not collide between pieces: with 10 queries, query 3 of piece 2 gets 23.
            // They stand as they are when there is no voice pass; otherwise run() overwrites them.
            lane.turns.push_back({offsetSeconds + start, offsetSeconds + stop, piece * meta_.model.queries + query});
        }
        result.push_back(std::move(lane));
    }
    return result;
}

// Resamples when the given rate is more than 1 Hz off the front end's. A rate of zero or less is
// taken to mean that the samples already have the right rate. The source is used within this call,
// while the vector behind it still exists.
Diarization Model::run(std::span<const float> samples, double sampleRate) const {
    const auto rate = static_cast<double>(frontend_.geometry().sampleRate);
    if (sampleRate > 0 && std::fabs(sampleRate - rate) > 1) {
        const std::vector<float> resampled = Resample::linear(samples, sampleRate, rate);
        SpanSource source(resampled);
        return run(source);
    }
    SpanSource source(samples);
    return run(source);
}

// Works in three stages: means over the whole recording, then piece by piece features, graphs and
// lanes, then labels that hold across pieces. The means must come first, because each piece's
// features are computed with them.
Diarization Model::run(SampleSource& source) const {
    const auto rate = static_cast<double>(frontend_.geometry().sampleRate);
    const int64_t n = source.length();
    const int64_t frames = frontend_.geometry().frameCount(n);
    if (frames < 1) throw HuloError::invalidAudio("shorter than one frame");
    const double duration = static_cast<double>(n) / rate;

    const std::vector<Piece> pieces = Piece::split(frames, windows_.back().frames);
    // With a single piece the query numbers already tell the speakers apart. The pass also needs
    // the voice front end, the embedding and both metadata sections, which voiceLabels
    // dereferences without checking again.
    const bool voicePass = pieces.size() >= 2 && voiceFrontend_ && embedding_ && meta_.voice && meta_.join;

    std::vector<float> mainMean;
    std::vector<float> voiceMean;
    // Equal framing lets one pass over the source yield both means, in the order the front ends
    // are listed; otherwise the source is gone through a second time.
    if (voicePass && frontend_.geometry().sharesFraming(voiceFrontend_->geometry())) {
        auto means = Frontend::recordingMeans({&frontend_, &*voiceFrontend_}, source, meanChunkFrames, meanConcurrency);
        mainMean = std::move(means.means[0]);
        voiceMean = std::move(means.means[1]);
    } else {
        mainMean = Frontend::recordingMeans({&frontend_}, source, meanChunkFrames, meanConcurrency).means[0];
        if (voicePass) {
            voiceMean = Frontend::recordingMeans({&*voiceFrontend_}, source, meanChunkFrames, meanConcurrency).means[0];
        }
    }

    // A piece's features from its own samples, its frames counted from the piece's first.
    SampleWindow window(source);
    const auto samplesOf = [&](const Piece& piece) {
        return window.copy(frontend_.firstSample(piece.first), frontend_.endSample(piece.end));
    };
    // The samples begin at the piece's first frame, so the range restarts at 0 rather than at
    // piece.first.
    const auto featuresOf = [this, &mainMean](const std::vector<float>& samples, const Piece& piece) {
        return pieceFeatures(samples, 0, piece.end - piece.first, mainMean);
    };

    if (pieces.size() == 1) {
        const Piece& piece = pieces.front();
        const auto output = inferPiece(featuresOf(samplesOf(piece), piece), piece.first, piece.end);
        const auto stretches = decision_.stretches(sigmoid(output.presence), sigmoid(output.mask), piece.end - piece.first);
        return diarizationOfStretches(stretches, clock_, duration);
    }

    // One piece's graphs in flight at a time, on this thread (the thread the graph runtime is
    // tuned for), while a helper prepares the next piece's features from its samples, read here.
    std::vector<Lane> allLanes;
    std::vector<float> features = featuresOf(samplesOf(pieces[0]), pieces[0]);
    for (size_t c = 0; c < pieces.size(); ++c) {
        std::future<std::vector<float>> next;
        if (c + 1 < pieces.size()) {
            // The captured samples are read on this thread before the helper starts, so the helper
            // never touches `window` or the source. If inferPiece throws, the future's destructor
            // waits for the helper, which keeps featuresOf and the mean alive as long as they are
            // in use.
            next = std::async(std::launch::async, [&featuresOf, samples = samplesOf(pieces[c + 1]),
                                                   piece = pieces[c + 1]] { return featuresOf(samples, piece); });
        }
        const PieceOutput output = inferPiece(features, pieces[c].first, pieces[c].end);
        auto laneList = lanes(static_cast<int64_t>(c), pieces[c].first, pieces[c].end, output);
        std::move(laneList.begin(), laneList.end(), std::back_inserter(allLanes));
        // An exception thrown in the helper surfaces here. After the last piece there is no future
        // to wait for.
        if (next.valid()) features = next.get();
    }

    std::vector<LabelledTurn> turns;
    // Without the voice pass a speaker has a separate label in each piece. No two pieces share a
    // label, so there is nothing to join across a boundary.
    if (!voicePass) {
        for (const auto& lane : allLanes) turns.insert(turns.end(), lane.turns.begin(), lane.turns.end());
        return Diarization::fromLabelled(std::move(turns), duration);
    }
    const std::vector<int64_t> labels = voiceLabels(allLanes, source, frames, voiceMean);
    for (size_t i = 0; i < allLanes.size(); ++i) {
        for (auto turn : allLanes[i].turns) {
            turn.label = labels[i];
            turns.push_back(turn);
        }
    }
    // Merging has to follow the relabelling, since it is the shared labels that make turns on both
    // sides of a boundary joinable.
    return Diarization::fromLabelled(mergeTouchingTurns(std::move(turns)), duration);
}

}  // namespace tovik::hulo
