// Recordings the test recogniser and the test labeller can hear, and a transcriber over the
// generated test models with preferences kept in memory.
#pragma once

#include "app/transcription/Transcriber.h"
#include "app/transcription/TranscriberSettings.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovik::test {

// A steady tone: the test recogniser hears 400 Hz as "we", 600 "went", 800 "home", 2200 "tovik";
// the test labeller hears the first three as its low voice and 2200 Hz as its high voice.
struct Tone {
    double start = 0;
    double end = 0;
    double hz = 0;
};

std::vector<float> renderTones(const std::vector<Tone>& tones, double seconds, int rate = 16000);
// Interleaves the channels (all of one length) into a 16-bit WAVE file.
void writeRecording(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels, int rate = 16000);

using MemorySettings = MemoryTranscriberSettings;

// A models folder holding copies of the test recogniser ("sayo") and, unless left out, the
// test labeller ("hulo").
std::filesystem::path makeModelsFolder(const std::filesystem::path& folder, bool withLabeller = true);

}  // namespace tovik::test
