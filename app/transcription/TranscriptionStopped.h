// What a transcription throws once it was asked to stop (the program quits): it ends at its next
// read or report, before anything is written, and its recording stays due for the next launch.
#pragma once

#include <exception>

namespace tovik {

class TranscriptionStopped : public std::exception {
public:
    const char* what() const noexcept override { return "the transcription was stopped"; }
};

}  // namespace tovik
