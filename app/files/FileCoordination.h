// File work inside recording folders that other threads of this process may touch at the
// same moment: each operation holds the path locks of its items for its whole duration,
// replaces files atomically and never moves anything over an existing item. A file is written
// with the one atomic write, writeFileAtomically (speech/runtime/platform/FileOps.h), inside coordinateWriting.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// Runs `body` while `path` (and everything under it) is held; throws what the body throws.
void coordinateWriting(const std::filesystem::path& path,
                       const std::function<void(const std::filesystem::path&)>& body);

// The whole file as text; absent when it cannot be read or is not valid UTF-8.
std::optional<std::string> readTextCoordinated(const std::filesystem::path& path);
// The same for a text that is handed on (into a page, a shared document): absent too when a link
// stands in the file's place, which could bring in any file of this computer.
std::optional<std::string> readOwnTextCoordinated(const std::filesystem::path& path);

// Moves a file or folder; an existing target fails with EEXIST and nothing is replaced.
// Works across file systems. Throws std::system_error.
void moveItemCoordinated(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a file or folder into `folder` under its own name; an existing item of that name
// fails with EEXIST. The copy appears under its name only when it is complete.
void copyItemCoordinated(const std::filesystem::path& item, const std::filesystem::path& folder);

// Moves an item into the desktop's trash (freedesktop trash, including the trash folders of
// other volumes). Throws std::system_error.
void trashItem(const std::filesystem::path& path);

// Puts `replacement` in the place of `file` in one step (the replacement is moved, not copied,
// when both lie on one file system).
void replaceFileWithItem(const std::filesystem::path& file, const std::filesystem::path& replacement);

}  // namespace tovik
