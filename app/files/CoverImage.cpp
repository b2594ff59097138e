/*
 * Turns the cover key in a recording's sidecar into a picture path, letting the key into that path
 * after isValidCoverKey has accepted it. coverFileName does no check itself, so its callers must
 * validate first.
 */
#include "app/files/CoverImage.h"

#include "app/files/RecordingSidecar.h"

#include <algorithm>

namespace tovik {

bool isValidCoverKey(std::string_view key) {
    // With no dot or slash allowed, a key cannot step out of the folder; 128 characters is the
    // longest accepted.
    return !key.empty() && key.size() <= 128 && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::optional<std::string> usableCoverKey(const std::optional<std::string>& stored) {
    if (!stored || !isValidCoverKey(*stored)) return std::nullopt;
    return stored;
}

std::string coverFileName(const std::string& key) { return ".cover-" + key + ".jpg"; }

std::optional<std::filesystem::path> coverImageURL(const std::filesystem::path& folder) {
    std::optional<std::string> key;
    try {
        key = RecordingMeta::read(folder).coverKey;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!key || !isValidCoverKey(*key)) return std::nullopt;
    const auto picture = folder / coverFileName(*key);
    // With an error_code a failed lookup yields false instead of throwing, so it ends as no cover.
    std::error_code error;
    if (!std::filesystem::is_regular_file(picture, error)) return std::nullopt;
    return picture;
}

}  // namespace tovik
