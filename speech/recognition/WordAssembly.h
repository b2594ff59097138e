// Turning decoded word pieces into timed words, and keeping word times clean where
// windows overlap. All functions are pure; times are seconds from the start of the input.
#pragma once

#include "speech/recognition/SayoResult.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tovik {

// Case-folded text reduced to letters, marks, numbers and the apostrophe: the identity of a
// word when the same speech is heard in two overlapping windows.
std::string wordKey(const std::string& text);

// Pieces starting with "▁" begin a new word; pieces in angle brackets are special and never
// become text. A word ends at the largest end frame seen so far.
std::vector<Word> assembleWords(std::span<const int64_t> tokens, std::span<const int64_t> frames,
                                std::span<const int64_t> ends, const std::vector<std::string>& vocabulary,
                                double secondsPerFrame, double offset);

// Pulls each word's end back to the last frame that still carries 5 % of the word's loudest
// frame energy. `samples` starts at time `offset`.
std::vector<Word> refineWordEnds(std::vector<Word> words, std::span<const float> samples, double offset,
                                 double sampleRate, double frameSeconds);

// Merges the words of a window that starts at `cut` into the words gathered so far, matching
// the speech both windows heard within `span` seconds of the cut.
std::vector<Word> mergeAtCut(const std::vector<Word>& earlier, const std::vector<Word>& later, double cut,
                             double span);

std::vector<Word> joinAtSeam(std::vector<Word> earlier, std::vector<Word> later);

// Makes starts non-decreasing and keeps every word from ending after the next one starts.
std::vector<Word> repairWordTimes(std::vector<Word> words);

std::vector<Word> clampWords(std::vector<Word> words, double duration);

}  // namespace tovik
