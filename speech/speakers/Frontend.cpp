/*
 * Computes log mel rows from samples, and the mean row of a whole recording. Samples pass through
 * powerSpectrum, which frames, windows and transforms them, and then through logMel, which applies
 * the filter banks; features chains both and subtracts a mean. recordingMeans supplies such a mean
 * and has to run over the recording before features can use it. It works in chunks on several
 * threads, which share the front ends and their DFT plan read-only and write to separate slots.
 */
#include "speech/speakers/Frontend.h"

#include "speech/runtime/audio/SampleSource.h"
#include "speech/speakers/HuloError.h"
#include "speech/speakers/SideFile.h"

#include <Eigen/Core>
#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace tovik::hulo {

namespace {

// FFTW's planner is not thread-safe; executing a finished plan is.
std::mutex plannerLock;

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

}  // namespace

// The range check also keeps the cast to int exact. If planning fails the constructor throws, and
// there is no plan to release.
DFTSetup::DFTSetup(int64_t count) : count_(count), plan_(nullptr) {
    if (count >= 1 && count <= (int64_t{1} << 24)) {
        std::vector<float> in(static_cast<size_t>(count));
        std::vector<fftwf_complex> out(static_cast<size_t>(count / 2 + 1));
        std::lock_guard lock(plannerLock);
        // The two buffers serve planning only and are gone afterwards. FFTW_UNALIGNED lets the
        // plan run later on arrays of any alignment, and FFTW_ESTIMATE picks a plan without timing
        // trial runs.
        plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(count), in.data(), out.data(),
                                      FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_PRESERVE_INPUT);
    }
    if (!plan_) throw HuloError::invalidModel("no DFT of length " + std::to_string(count));
}

DFTSetup::~DFTSetup() {
    // Destroying a plan touches FFTW's shared state as well, so it takes the same lock as
    // planning.
    std::lock_guard lock(plannerLock);
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

void DFTSetup::powerSpectrum(float* input, float* power) const {
    // The output buffer belongs to the call, which lets threads run one plan at the same time.
    std::vector<fftwf_complex> out(static_cast<size_t>(count_ / 2 + 1));
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(plan_), input, out.data());
    for (size_t k = 0; k < out.size(); ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
}

int64_t Frontend::Geometry::frameCount(int64_t samples) const {
    if (shift < 1 || samples < frame) return 0;
    // Only whole frames count: 1000 samples with frame 400 and shift 160 give 600 / 160 + 1 = 4
    // frames, and the last 120 samples are left over.
    return (samples - frame) / shift + 1;
}

// Leaves out mels and logFloor, which matter only after the power spectrum. Front ends that agree
// here can therefore work from one spectrum.
bool Frontend::Geometry::sharesFraming(const Geometry& o) const {
    return sampleRate == o.sampleRate && frame == o.frame && shift == o.shift && nFFT == o.nFFT &&
           preemphasis == o.preemphasis && scale == o.scale;
}

// Expects two little-endian 32-bit counts, then 32-bit floats row by row; a table of 2 x 3 takes 8
// + 24 = 32 bytes.
BankTable Frontend::readBankTable(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8) throw HuloError::invalidModel("mel bank table is truncated");
    const uint64_t rows = littleEndianUInt32(bytes.data());
    const uint64_t columns = littleEndianUInt32(bytes.data() + 4);
    if (rows == 0 || columns == 0 || bytes.size() != 8 + 4 * rows * columns) {
        throw HuloError::invalidModel("mel bank table of " + std::to_string(rows) + " x " + std::to_string(columns) +
                                      " does not match " + std::to_string(bytes.size()) + " bytes");
    }
    BankTable table;
    table.rows = static_cast<int64_t>(rows);
    table.columns = static_cast<int64_t>(columns);
    table.values.resize(rows * columns);
    for (size_t i = 0; i < table.values.size(); ++i) {
        const uint32_t bits = littleEndianUInt32(bytes.data() + 8 + 4 * i);
        // Copying the bits reads them as a float without breaking the aliasing rules.
        std::memcpy(&table.values[i], &bits, 4);
    }
    return table;
}

Frontend::Frontend(const Geometry& geometry, std::span<const uint8_t> banks) : geometry_(geometry) {
    // Each of these would divide by zero or write past the transform's input.
    if (geometry.nFFT < 1) {
        throw HuloError::invalidModel("the front end's FFT length " + std::to_string(geometry.nFFT) + " is not positive");
    }
    // A frame of one sample would make the window's divisor, frame - 1, zero.
    if (geometry.frame < 2 || geometry.frame > geometry.nFFT) {
        throw HuloError::invalidModel("the front end's frame of " + std::to_string(geometry.frame) +
                                      " samples does not fit an FFT of " + std::to_string(geometry.nFFT));
    }
    if (geometry.shift < 1) {
        throw HuloError::invalidModel("the front end's shift of " + std::to_string(geometry.shift) +
                                      " samples is not positive");
    }
    const BankTable table = readBankTable(banks);
    if (table.rows != geometry.mels || table.columns != geometry.bins()) {
        throw HuloError::invalidModel("mel bank table is " + std::to_string(table.rows) + " x " +
                                      std::to_string(table.columns) + ", the geometry says " +
                                      std::to_string(geometry.mels) + " x " + std::to_string(geometry.bins()));
    }
    banksTransposed_.resize(table.values.size());
    for (int64_t r = 0; r < table.rows; ++r) {
        // Stored as bins x mels so that logMel can multiply frames x bins by it directly.
        for (int64_t c = 0; c < table.columns; ++c) banksTransposed_[c * table.rows + r] = table.values[r * table.columns + c];
    }
    window_.resize(static_cast<size_t>(geometry.frame));
    for (int64_t i = 0; i < geometry.frame; ++i) {
        const auto cosine = static_cast<float>(std::cos(static_cast<double>(i) * 6.283185307179586 /
                                                        static_cast<double>(geometry.frame - 1)));
        // This is the symmetric Hamming window: the cosine is 1 at both ends, giving 0.08, and
        // near -1 in the middle, giving about 1.
        window_[i] = cosine * -0.46f + 0.54f;
    }
    // Copies of a front end share this plan, and the last one to go releases it.
    dft_ = std::make_shared<const DFTSetup>(geometry.nFFT);
}

// Each frame is scaled, freed of its mean, pre-emphasised, windowed and transformed, in that
// order. The caller must make sure that the last frame ends inside the samples, as nothing here
// checks it.
std::vector<float> Frontend::powerSpectrum(std::span<const float> samples, int64_t firstFrame,
                                           int64_t frameCount) const {
    const auto& g = geometry_;
    const int64_t bins = g.bins();
    std::vector<float> power(static_cast<size_t>(std::max<int64_t>(frameCount, 0) * bins));
    std::vector<float> x(static_cast<size_t>(g.frame));
    std::vector<float> input(static_cast<size_t>(g.nFFT));
    const float p = g.preemphasis;
    for (int64_t i = 0; i < frameCount; ++i) {
        const float* source = samples.data() + (firstFrame + i) * g.shift;
        float sum = 0;
        for (int64_t j = 0; j < g.frame; ++j) {
            x[j] = g.scale * source[j];
            sum += x[j];
        }
        const float mean = sum / static_cast<float>(g.frame);
        for (auto& v : x) v -= mean;
        // Runs backwards so that x[t - 1] still holds its value from before pre-emphasis; going
        // forwards would feed changed samples into the next ones.
        for (int64_t t = g.frame - 1; t >= 1; --t) x[t] -= p * x[t - 1];
        // The first sample has no predecessor and stands in for it, leaving x[0] * (1 - p).
        x[0] -= p * x[0];
        // Positions from frame up to nFFT stay zero and pad the transform's input.
        std::fill(input.begin(), input.end(), 0.0f);
        for (int64_t j = 0; j < g.frame; ++j) input[j] = x[j] * window_[j];
        dft_->powerSpectrum(input.data(), power.data() + i * bins);
    }
    return power;
}

// Expects power to hold frameCount x bins values, laid out as powerSpectrum returns them.
std::vector<float> Frontend::logMel(std::span<const float> power, int64_t frameCount) const {
    const auto& g = geometry_;
    std::vector<float> result(static_cast<size_t>(frameCount * g.mels));
    if (frameCount < 1) return result;
    // The maps are views on the existing buffers. Their row-major order has to match the way the
    // vectors are filled.
    Eigen::Map<const RowMajor> p(power.data(), frameCount, g.bins());
    Eigen::Map<const RowMajor> banks(banksTransposed_.data(), g.bins(), g.mels);
    Eigen::Map<RowMajor> out(result.data(), frameCount, g.mels);
    out.noalias() = p * banks;
    // A positive floor gives silent bands its logarithm instead of minus infinity.
    for (auto& v : result) v = std::log(std::max(v, g.logFloor));
    return result;
}

// The range is half open, and an empty or reversed one gives no rows. The mean must hold at least
// one value per mel band.
std::vector<float> Frontend::features(std::span<const float> samples, int64_t from, int64_t to,
                                      std::span<const float> mean) const {
    const int64_t count = to - from;
    if (count <= 0) return {};
    std::vector<float> rows = logMel(powerSpectrum(samples, from, count), count);
    const auto mels = static_cast<size_t>(geometry_.mels);
    for (size_t r = 0; r < static_cast<size_t>(count); ++r) {
        for (size_t b = 0; b < mels; ++b) rows[r * mels + b] -= mean[b];
    }
    return rows;
}

Frontend::Means Frontend::recordingMeans(const std::vector<const Frontend*>& frontends, std::span<const float> samples,
                                         int64_t chunkFrames, int64_t concurrency) {
    SpanSource source(samples);
    return recordingMeans(frontends, source, chunkFrames, concurrency);
}

// The list must not be empty and chunkFrames must be positive. The first front end does the
// framing for the whole list, so the others have to share it.
Frontend::Means Frontend::recordingMeans(const std::vector<const Frontend*>& frontends, SampleSource& source,
                                         int64_t chunkFrames, int64_t concurrency) {
    Means result;
    const Frontend& framing = *frontends.front();
    result.frames = framing.geometry().frameCount(source.length());
    // Rounds up: 2500 frames in chunks of 1000 make 3 chunks, the last with 500 frames.
    const int64_t chunks = result.frames == 0 ? 0 : (result.frames + chunkFrames - 1) / chunkFrames;
    // sums[chunk][frontend][band]
    std::vector<std::vector<std::vector<float>>> sums(static_cast<size_t>(chunks));
    // A chunk's frames counted from the first sample of the chunk's own copy of its samples.
    const auto runChunk = [&](int64_t k, const std::vector<float>& samples) {
        const int64_t count = std::min(chunkFrames, result.frames - k * chunkFrames);
        // The transform runs once per chunk and serves the whole list of front ends; only the
        // banks are applied separately.
        const std::vector<float> power = framing.powerSpectrum(samples, 0, count);
        // The outer vector has its full size before any thread starts and each chunk writes its
        // own slot, so no lock is needed.
        auto& chunkSums = sums[k];
        for (const Frontend* frontend : frontends) {
            const std::vector<float> rows = frontend->logMel(power, count);
            const auto mels = static_cast<size_t>(frontend->geometry().mels);
            std::vector<float> sum(mels, 0.0f);
            for (size_t r = 0; r < static_cast<size_t>(count); ++r) {
                for (size_t b = 0; b < mels; ++b) sum[b] += rows[r * mels + b];
            }
            chunkSums.push_back(std::move(sum));
        }
    };
    if (chunks > 0) {
        // The chunks are read in order, `workers` at a time, so that only those chunks are held.
        SampleWindow window(source);
        const int64_t workers = std::min<int64_t>(chunks, std::max<int64_t>(concurrency, 1));
        for (int64_t group = 0; group < chunks; group += workers) {
            const int64_t last = std::min(chunks, group + workers);
            std::vector<std::vector<float>> copies;
            for (int64_t k = group; k < last; ++k) {
                const int64_t first = k * chunkFrames;
                const int64_t end = std::min(result.frames, first + chunkFrames);
                // The source is read on the calling thread alone, before the group's threads
                // start. When frames are longer than the shift, neighbouring chunks share frame -
                // shift samples, because a chunk's last frame reaches past the start of the next
                // chunk.
                copies.push_back(window.copy(framing.firstSample(first), framing.endSample(end)));
            }
            std::vector<std::thread> threads;
            for (int64_t k = group + 1; k < last; ++k) {
                // k is captured by value because the loop goes on changing it. The copies are
                // complete by now, so the references to them stay valid.
                threads.emplace_back([&, k] { runChunk(k, copies[static_cast<size_t>(k - group)]); });
            }
            // The calling thread takes the group's first chunk itself, so 4 workers mean 3 extra
            // threads.
            runChunk(group, copies[0]);
            // The threads read from copies, which is destroyed at the end of this pass, so they
            // must finish first.
            for (auto& thread : threads) thread.join();
        }
    }
    for (size_t f = 0; f < frontends.size(); ++f) {
        const auto mels = static_cast<size_t>(frontends[f]->geometry().mels);
        std::vector<float> mean(mels, 0.0f);
        // A recording shorter than one frame keeps a mean of zeros and avoids the division by
        // zero.
        if (result.frames > 0) {
            for (size_t b = 0; b < mels; ++b) {
                double total = 0;
                // The totals are added in chunk order and the chunks depend only on chunkFrames,
                // so the number of threads does not change the result.
                for (const auto& chunk : sums) total += static_cast<double>(chunk[f][b]);
                mean[b] = static_cast<float>(total / static_cast<double>(result.frames));
            }
        }
        result.means.push_back(std::move(mean));
    }
    return result;
}

}  // namespace tovik::hulo
