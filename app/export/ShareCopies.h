// Files handed to a share target: those the application made in its private temporary folder
// go as they are; every other file is first made local and copied into "Share/<UUID>/" there,
// so that the target never works on a library file. And the files the share window writes: a
// document made for sharing, a copy or a document saved where the user chose.
#pragma once

#include "app/files/DownloadWait.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// Whether `file` lies inside `folder` (a path prefix that ends at a separator).
bool isInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder);

// One result per file, in order: the file itself, or its copy. Throws the first failure; the
// copies made before it stay for the temporary-file clean-up.
std::vector<std::filesystem::path> makeShareCopies(const std::vector<std::filesystem::path>& files,
                                                   const DownloadStatusProvider& provider = localDownloadStatus());

// Copies one file into a new "Share/<UUID>" folder of the private temporary folder under its own name.
std::filesystem::path copyForSharing(const std::filesystem::path& file);

// Writes `bytes` as the file `name` in a new "Share/<UUID>" folder of the private temporary folder.
std::filesystem::path makeShareFile(std::string_view bytes, const std::string& name);

// Writes a shared document to the file the user chose, atomically.
void saveShareDocument(std::string_view bytes, const std::filesystem::path& target);

// Copies the file's bytes to `target` atomically.
void saveCopy(const std::filesystem::path& file, const std::filesystem::path& target);

}  // namespace tovik
