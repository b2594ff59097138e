// Fills the models folder with the files a model lock lists. Files already in place and intact
// are kept; the others are downloaded (the hub first, then the mirror) straight into ".download",
// verified by size and SHA-256 and gathered there; only when every file is present are they
// moved into place and the folder stamped with the lock's digest (".lock-sha256").
#pragma once

#include "app/models/ModelLock.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace tovik::ModelInstaller {

// A failure the installer describes itself; the message is what the user sees.
class Failure : public MessageError {
public:
    explicit Failure(std::string message) : message_(std::move(message)) {}
    const std::string& message() const override { return message_; }

private:
    std::string message_;
};

using ByteProgress = std::function<void(int64_t)>;
// Gives a complete file with the entry's bytes inside `folder` (the installer's staging folder,
// on the models' own file system); the installer owns it afterwards.
using Fetch = std::function<std::filesystem::path(const ModelLock::File&, const std::filesystem::path& folder,
                                                  const ByteProgress&, std::stop_token)>;

// The stamp equals the lock's digest, every file has its listed size, and no ".download" is left.
// Reads sizes only.
bool isInstalled(const ModelLock& lock, const std::filesystem::path& root);

// Progress is the fraction of the lock's bytes dealt with (it falls back when a source fails and
// the next one starts); it may be called from several threads. A stop request ends the install
// before the next file or source with Failure "the model download was cancelled". An install
// that leaves the folder short of isInstalled fails with "the models folder is not complete
// after the install".
void install(const ModelLock& lock, const std::filesystem::path& root, const Fetch& fetch,
             const std::function<void(double)>& progress, std::stop_token stop = {});

// The standard fetch: each source in turn, status 200 only, into `folder` as "tovik-model-<UUID>".
// A source that sends more than the entry's size fails at once and the next one is tried; other
// wrong bytes are the install's business, not the fetch's.
std::filesystem::path fetch(const ModelLock::File& file, const std::filesystem::path& folder, const ByteProgress& progress,
                            std::stop_token stop = {});

// One transfer of one URL to a fresh file in `folder`: nothing of it is kept in memory or in the
// private temporary folder, and more than `expectedSize` bytes end it with AnswerTooLarge.
std::filesystem::path download(const std::string& url, const std::filesystem::path& folder,
                               std::optional<int64_t> expectedSize, const ByteProgress& progress,
                               std::stop_token stop = {});

// The file on disk has the entry's size and SHA-256 (hashed in 1 MiB reads; size first).
bool matches(const std::filesystem::path& file, const ModelLock::File& entry);
std::optional<int64_t> fileSize(const std::filesystem::path& file);

}  // namespace tovik::ModelInstaller
