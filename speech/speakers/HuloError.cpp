/*
 * Fixes the whole printed sentence at construction, from the kind and its text, so message() can
 * return a reference; the sentence for a missing model ignores the text.
 */
#include "speech/speakers/HuloError.h"

namespace tovik {

HuloError::HuloError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    switch (kind_) {
    case Kind::invalidModel: message_ = "Invalid Hulo model: " + text_ + "."; break;
    case Kind::invalidAudio: message_ = "Invalid audio: " + text_ + "."; break;
    case Kind::predictionFailed: message_ = "On-device speaker labeling failed: " + text_ + "."; break;
    case Kind::modelNotFound: message_ = "A Hulo model resource was not found."; break;
    }
}

}  // namespace tovik
