/*
 * Makes tag listing optional: a transport that does not override it fails with an io error.
 */
#include "speech/models/ModelTransport.h"

#include "speech/models/ModelStoreError.h"

namespace tovik {

std::vector<std::string> ModelTransport::listTags(const std::string&) {
    throw ModelStoreError::io("tag listing not supported by this transport");
}

}  // namespace tovik
