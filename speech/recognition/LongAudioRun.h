// The long-audio run: cuts a stream of any length into overlapping windows at quiet places,
// encodes them batch by batch beside the decode worker, decodes missed speech a second time
// and assembles the timed words.
#pragma once

#include "speech/recognition/RunSettings.h"
#include "speech/recognition/SayoResult.h"
#include "speech/recognition/SecondPass.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovik {

class WindowGate;
struct DecodeResult;
struct WindowTokens;

// What the run needs of the engine. Encodes on distinct slots may run at the same time.
class RunEngine {
public:
    virtual ~RunEngine() = default;

    virtual size_t encodeSlots() const = 0;
    // The cores the run's encodes and decode share.
    virtual int64_t cores() const { return processorCores(); }
    // How many windows to encode at once, and with how many threads each, given the depth the
    // settings ask for (0: the engine's choice).
    virtual EncodePlan encodePlan(int64_t chosenDepth) const { return planEncodes(chosenDepth, cores()); }
    // Called on every thread that will encode, before its first encode there.
    virtual void enterEncodeThread(int64_t /*threads*/) {}
    // Writes the window's encFrames × jointHidden half floats to `destination`.
    virtual void encode(std::span<const float> window, size_t slot, uint16_t* destination) = 0;
    // Starts decoding a batch on the decode worker, admitting window i once the gate has
    // opened it; the future is ready when the decode has ended, its error kept in `result`.
    // A failing decode cancels the gate, and a cancelled gate ends the decode. The decode may run
    // its graphs on the cores the gate says the encodes leave idle, at most `tailThreads`.
    virtual std::future<void> decodeBeside(const uint16_t* encoded, std::span<const int64_t> frameCounts,
                                           WindowGate& gate, DecodeResult& result, int64_t tailThreads) = 0;
    // Decodes windows that are all encoded already, on the calling thread.
    virtual void decodeAfter(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowTokens& lists) = 0;
};

struct RunGeometry {
    int64_t sampleRate = 0;
    int64_t hopLength = 0;
    int64_t nSamples = 0;
    int64_t validFrames = 0;
    int64_t encFrames = 0;
    int64_t jointHidden = 0;
};

// The run's audio: a read appends up to about `count` samples to `buffer` and returns how many
// it appended, 0 once the stream has ended; `total` is the stream's length when known.
struct RunSource {
    std::function<int64_t(std::vector<float>& buffer, int64_t count)> read;
    std::optional<int64_t> total;
};

struct RunOutput {
    std::string text;
    std::vector<Word> words;
    int64_t samplesRead = 0;
};

using RunProgress = std::function<void(SayoProgress)>;

RunOutput runLongAudio(RunEngine& engine, const RunGeometry& geometry, const std::vector<std::string>& vocabulary,
                       const RunSettings& settings, const RunSource& source, const RunProgress& progress);

}  // namespace tovik
