// Where a recording's cover picture lies: ".cover-" + the sidecar's "coverKey" + ".jpg" in its
// folder. The key reaches us through synchronised folders from other machines, so only a plain
// key ever becomes part of a path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// Letters, digits, "_" and "-" only, and at least one of them.
bool isValidCoverKey(std::string_view key);
// The stored key when it is valid; a sidecar from a sync peer could name anything, such as "../x",
// and that counts as no key.
std::optional<std::string> usableCoverKey(const std::optional<std::string>& stored);

// ".cover-" + key + ".jpg"
std::string coverFileName(const std::string& key);

// The folder's cover picture when the sidecar names a valid key and that file exists; none when
// the sidecar is missing or unreadable. Reads only.
std::optional<std::filesystem::path> coverImageURL(const std::filesystem::path& folder);

}  // namespace tovik
