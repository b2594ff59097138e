// Where the hub keeps a file in its xet storage: the file's 64-digit id and the https URL
// from which a read token for it is obtained.
#pragma once

#include <optional>
#include <string>

namespace tovik {

struct XetPointer {
    std::string fileID;  // letter case as reported
    std::string refreshURL;

    bool operator==(const XetPointer&) const = default;

    // The refresh URL comes from an https "rel=xet-auth" entry of the Link header when there is
    // one, else from the resolve URL. None for a malformed id or when neither gives a URL.
    static std::optional<XetPointer> make(const std::optional<std::string>& hash,
                                          const std::optional<std::string>& link, const std::string& resolveURL);
};

}  // namespace tovik
