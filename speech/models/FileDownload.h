// Downloading one file to disk, the one way every model download does it: the bytes arrive in
// a file beside the destination (so on the same file system, never in memory or a RAM-backed
// temporary folder), stop as soon as they pass the size the caller expects, are synced, and
// appear at the destination in one rename, whole, or not at all.
#pragma once

#include "speech/models/HttpGet.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

bool isSuccessStatus(long status);

struct FileDownload {
    std::string url;
    // "Name: value", sent to the URL's origin only (see HttpGet::performFollowing).
    std::vector<std::string> headers;
    // The file that appears when the download succeeds; an existing one is replaced. Its folder
    // must exist: the bytes arrive there, in a file that has no name until it is complete, so
    // a killed process leaves nothing behind.
    std::filesystem::path destination;
    // More bytes than this in any answer end the download at once with AnswerTooLarge; what
    // arrived is dropped.
    std::optional<int64_t> expectedSize;
    // Bytes of the current answer so far and its announced length (0 when unknown), called as
    // data arrives; false cancels the download (HttpError "GET <url>: cancelled").
    std::function<bool(int64_t received, int64_t expected)> progress;
    // The answers whose body becomes the file. Any other answer leaves nothing at the
    // destination; the caller turns its status into its own message.
    std::function<bool(long status)> accept = isSuccessStatus;
    // Looks at the complete, synced body (under a hidden name in the destination's folder)
    // before it takes the destination's place; throwing refuses it and the destination stays
    // as it was.
    std::function<void(const std::filesystem::path& received)> verify;
    int maxRedirects = 10;
};

// Runs the download and gives the final answer's status; the body is at the destination
// exactly when `accept` took that status. Failures: HttpError (the transfer, a cancel),
// TooManyRedirects, AnswerTooLarge, std::system_error (the disk), and whatever `verify` throws.
long downloadToFile(const FileDownload& download);

}  // namespace tovik
