// What a cache folder holds as verified: the requested paths and, for each file placed, its
// path, size and SHA-256, kept as "KRV1" text in the folder's ".krv-meta/manifest".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

struct Manifest {
    struct Entry {
        std::string path;
        int64_t size = 0;
        std::string sha256;

        bool operator==(const Entry&) const = default;
    };

    std::vector<std::string> requested;  // folder requests keep their trailing "/"
    std::vector<Entry> entries;

    bool operator==(const Manifest&) const = default;

    // Paths and digests are written unchanged; callers record only paths without tabs or line feeds.
    std::string encoded() const;
    // Checks the syntax only; none when the bytes are not a manifest.
    static std::optional<Manifest> parse(std::string_view bytes);
};

}  // namespace tovik
