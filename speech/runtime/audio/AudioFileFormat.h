// The encodings the engine writes audio files in, and the encoder settings each one implies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovik {

// Encoder settings in the vocabulary of audio format descriptions.
struct AudioSettings {
    std::string formatID;                  // "lpcm" or "aac "
    int64_t sampleRate = 0;
    int64_t channels = 0;
    std::optional<int> bitDepth;           // linear PCM
    std::optional<bool> isFloat;           // linear PCM
    std::optional<bool> isBigEndian;       // linear PCM
    std::optional<bool> isNonInterleaved;  // linear PCM
    std::optional<int64_t> bitRate;        // AAC at a bit rate
    std::optional<int> quality;            // AAC at a quality level, 0 ... 127

    bool operator==(const AudioSettings&) const = default;
};

class AudioFileFormat {
public:
    enum class Kind { aac, wav, pcm };

    static AudioFileFormat aac(int64_t bitRate) { return AudioFileFormat(Kind::aac, bitRate); }
    static AudioFileFormat wav() { return AudioFileFormat(Kind::wav, 0); }
    static AudioFileFormat pcm() { return AudioFileFormat(Kind::pcm, 0); }

    // The format an extension names (any letter case), or none.
    static std::optional<AudioFileFormat> fromPathExtension(const std::string& extension);

    Kind kind() const { return kind_; }
    // AAC only; 0 for the PCM formats.
    int64_t bitRate() const { return bitRate_; }

    AudioSettings settings(int64_t sampleRate, int64_t channels) const;
    // Settings to try when the encoder refuses `settings`; AAC only.
    std::optional<AudioSettings> fallbackSettings(int64_t sampleRate, int64_t channels) const;

    bool operator==(const AudioFileFormat& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::aac || bitRate_ == other.bitRate_);
    }

private:
    AudioFileFormat(Kind kind, int64_t bitRate) : kind_(kind), bitRate_(bitRate) {}
    Kind kind_;
    int64_t bitRate_;
};

}  // namespace tovik
