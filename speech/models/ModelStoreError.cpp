/*
 * Builds the readable message of a store error once, from its kind and the text given with it.
 */
#include "speech/models/ModelStoreError.h"

namespace tovik {

ModelStoreError::ModelStoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    // For invalidResponse and io the text is the whole message; invalidRequest ignores it. The
    // rest wrap it: "a/x" with notInRepo reads "a/x is not in the repo at that revision".
    switch (kind_) {
    case Kind::invalidResponse: message_ = text_; break;
    case Kind::unsupportedPlatform: message_ = "model does not support " + text_; break;
    case Kind::localFileMissing: message_ = "required local model file is missing: " + text_; break;
    case Kind::notInRepo: message_ = text_ + " is not in the repo at that revision"; break;
    case Kind::integrityCheckFailed: message_ = "integrity check failed for " + text_; break;
    case Kind::io: message_ = text_; break;
    case Kind::invalidRequest: message_ = "invalid model specification"; break;
    }
}

}  // namespace tovik
