/*
 * Composes the description once, at construction, from the kind and its payload, so message() can
 * return a reference to a stored string.
 */
#include "speech/recognition/SayoError.h"

namespace tovik {

SayoError::SayoError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {
    switch (kind_) {
        case Kind::invalidModel: description_ = "invalid model: " + payload_; break;
        case Kind::invalidAudio: description_ = "invalid audio: " + payload_; break;
        // The factory passes an empty payload for this kind, so the sentence carries no prefix or
        // detail.
        case Kind::unsupportedPlatform: description_ = "Sayo has no inference backend on this platform"; break;
    }
}

SayoError SayoError::invalidModel(std::string message) { return SayoError(Kind::invalidModel, std::move(message)); }
SayoError SayoError::invalidAudio(std::string message) { return SayoError(Kind::invalidAudio, std::move(message)); }
SayoError SayoError::unsupportedPlatform() { return SayoError(Kind::unsupportedPlatform, {}); }

}  // namespace tovik
