// The labeller's log-mel front end: frames of mono samples become rows of log mel energies,
// with the recording's mean row taken off. The filter banks come from the model's bank files.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tovik {
class SampleSource;
}

namespace tovik::hulo {

// A forward DFT of one length, planned once and run by any number of threads on their own buffers.
class DFTSetup {
public:
    // Throws HuloError invalidModel "no DFT of length N" when no transform can be planned.
    explicit DFTSetup(int64_t count);
    ~DFTSetup();
    DFTSetup(const DFTSetup&) = delete;
    DFTSetup& operator=(const DFTSetup&) = delete;

    int64_t count() const { return count_; }
    // `input` holds count() real values, `power` receives count()/2 + 1 squared magnitudes.
    void powerSpectrum(float* input, float* power) const;

private:
    int64_t count_;
    void* plan_;
};

struct BankTable {
    std::vector<float> values;  // rows x columns, row-major
    int64_t rows = 0;
    int64_t columns = 0;
};

class Frontend {
public:
    struct Geometry {
        int64_t sampleRate = 0;
        int64_t frame = 0;
        int64_t shift = 0;
        int64_t nFFT = 0;
        int64_t mels = 0;
        float preemphasis = 0;
        float scale = 1;
        float logFloor = 0;
        bool operator==(const Geometry&) const = default;

        int64_t bins() const { return nFFT / 2 + 1; }
        // Frames of a recording of `samples` samples; 0 when it is shorter than one frame.
        int64_t frameCount(int64_t samples) const;
        // Whether two front ends cut and transform the samples alike (their banks may differ).
        bool sharesFraming(const Geometry& other) const;
    };

    // Throws HuloError invalidModel for a geometry that cannot run or a bank file that does not fit it.
    Frontend(const Geometry& geometry, std::span<const uint8_t> banks);

    static BankTable readBankTable(std::span<const uint8_t> bytes);

    const Geometry& geometry() const { return geometry_; }
    const std::vector<float>& window() const { return window_; }

    // frameCount x bins power values; the frames must lie inside the samples.
    std::vector<float> powerSpectrum(std::span<const float> samples, int64_t firstFrame, int64_t frameCount) const;
    // frameCount x mels natural-log mel energies.
    std::vector<float> logMel(std::span<const float> power, int64_t frameCount) const;
    // Log-mel rows of frames from ..< to with `mean` taken off each row.
    std::vector<float> features(std::span<const float> samples, int64_t from, int64_t to,
                                std::span<const float> mean) const;
    // The samples frames from ..< to cover: [from x shift, (to - 1) x shift + frame).
    int64_t firstSample(int64_t from) const { return from * geometry_.shift; }
    int64_t endSample(int64_t to) const { return to > 0 ? (to - 1) * geometry_.shift + geometry_.frame : 0; }

    struct Means {
        std::vector<std::vector<float>> means;  // one per front end, in the order given
        int64_t frames = 0;
    };
    // The mean log-mel row of the whole recording for each front end (all with one framing),
    // computed in chunks with at most `concurrency` chunks at a time.
    static Means recordingMeans(const std::vector<const Frontend*>& frontends, std::span<const float> samples,
                                int64_t chunkFrames, int64_t concurrency);
    // The same in one pass over the source, holding only the chunks at work.
    static Means recordingMeans(const std::vector<const Frontend*>& frontends, SampleSource& source,
                                int64_t chunkFrames, int64_t concurrency);

private:
    Geometry geometry_;
    std::vector<float> banksTransposed_;  // bins x mels
    std::vector<float> window_;
    std::shared_ptr<const DFTSetup> dft_;
};

}  // namespace tovik::hulo
