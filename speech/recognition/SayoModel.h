// The recogniser as a model family of the engine's catalogue: its declaration (which files each
// platform needs), its binding for the C-callable interface, and the bound model that answers
// that interface's requests with framed transcriptions.
#pragma once

#include "speech/models/ModelCatalog.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovik {

class Sayo;

// Built once, on first use, and shared.
const ModelDeclaration& sayoModel();
// "sayo", binding a folder and cache root (in that order) without touching a file.
const ModelBinding& sayoBinding();

class SayoBound final : public BoundModel {
public:
    SayoBound(std::optional<std::string> cacheRoot, std::optional<std::string> directory);
    ~SayoBound() override;

    bool isAvailable() override;
    // Fetches the model files when needed; creates no recogniser.
    void prepare(const std::function<void(double)>& progress) override;
    // Request: the mono samples (a float array), then their rate (a 64-bit float). Response: the
    // text, the word count, each word's text, start and end, then the duration. None on any
    // failure; a failed load is tried again by the next run.
    std::optional<std::vector<uint8_t>> run(FFIReader input, FFIReader options) override;

    const std::optional<std::string>& directory() const { return directory_; }
    const std::optional<std::string>& cacheRoot() const { return cacheRoot_; }

private:
    Sayo* recogniser();

    std::optional<std::string> directory_;
    std::optional<std::string> cacheRoot_;
    std::mutex loading_;  // overlapping first runs load one recogniser
    std::unique_ptr<Sayo> sayo_;
};

}  // namespace tovik
