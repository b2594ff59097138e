// The list of speech-model files the direct-download edition needs (models.lock.json): per model
// folder its hub repository and commit, and per file its path, size and SHA-256. Decoded,
// checked, ordered by model then path, and identified by the digest of the file's own bytes.
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

struct ModelLock {
    struct File {
        std::string model;   // the model folder's name
        std::string repo;    // hub repository, owner/name
        std::string commit;  // hub revision
        std::string path;    // inside the model folder, "/" between folders
        int64_t size = 0;
        std::string sha256;

        bool operator==(const File&) const = default;

        // "<model>/<path>": where the file lies under the models root, and how messages name it.
        std::string relativeLocation() const;
        // <hub root>/<repo>/resolve/<commit>/<path>, then <mirror root>/models/<model>/<commit>/<path>.
        std::string hubURL() const;
        std::string mirrorURL() const;
        std::vector<std::string> sources() const;
    };

    // A lock that decodes but breaks a rule: an empty, absolute or escaping path or model name,
    // a model named like the installer's own items (".download", ".lock-sha256") or a path in
    // a model's ".krv-meta", a digest that is not 64 characters, a negative size, sizes whose sum
    // is past 64 bits, or no file at all.
    class Invalid : public MessageError {
    public:
        const std::string& message() const override;
    };

    std::vector<File> files;
    std::string digest;  // SHA-256 of the lock file's bytes, lower-case hex

    bool operator==(const ModelLock&) const = default;

    // The sum of the sizes, held at the largest 64-bit value should it go past (never for a parsed lock).
    int64_t totalSize() const;

    // JSON errors pass through unchanged; rule violations throw Invalid.
    static ModelLock parse(std::string_view bytes);
    // "models.lock.json" in the application's resources; none when absent, unreadable or invalid.
    static std::optional<ModelLock> bundled();
    static std::optional<ModelLock> bundled(const std::filesystem::path& file);
};

}  // namespace tovik
