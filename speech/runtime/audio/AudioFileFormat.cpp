/*
 * Maps a file extension to an encoding, and an encoding to encoder settings for a given rate and
 * channel count. Only AAC has a second set of settings, which asks for a quality level in place of
 * a bit rate.
 */
#include "speech/runtime/audio/AudioFileFormat.h"

#include <algorithm>
#include <cctype>

namespace tovik {

std::optional<AudioFileFormat> AudioFileFormat::fromPathExtension(const std::string& extension) {
    std::string lower = extension;
    // tolower is undefined for negative values, so each character goes through unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // Names are matched without a dot, so ".wav" gives none.
    if (lower == "wav" || lower == "wave") return wav();
    if (lower == "m4a" || lower == "mp4" || lower == "aac") return aac(128000);
    if (lower == "caf" || lower == "aif" || lower == "aiff") return pcm();
    return std::nullopt;
}

AudioSettings AudioFileFormat::settings(int64_t sampleRate, int64_t channels) const {
    AudioSettings settings;
    settings.sampleRate = sampleRate;
    settings.channels = channels;
    if (kind_ == Kind::aac) {
        settings.formatID = "aac ";
        settings.bitRate = bitRate_;
        return settings;
    }
    settings.formatID = "lpcm";
    settings.bitDepth = 16;
    settings.isFloat = false;
    settings.isBigEndian = false;
    settings.isNonInterleaved = false;
    return settings;
}

std::optional<AudioSettings> AudioFileFormat::fallbackSettings(int64_t sampleRate, int64_t channels) const {
    if (kind_ != Kind::aac) return std::nullopt;
    AudioSettings settings;
    settings.formatID = "aac ";
    settings.sampleRate = sampleRate;
    settings.channels = channels;
    // With bitRate left unset, an encoder that refused the requested rate is not asked for it
    // again.
    settings.quality = 96;
    return settings;
}

}  // namespace tovik
