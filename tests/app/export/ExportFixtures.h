// Small transcripts the export tests build in code.
#pragma once

#include "app/transcripts/Transcript.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tovik::test {

// One segment of a speaker whose words start at the given times (each word lasts 0.4 s).
inline Segment turn(const std::string& speaker, std::vector<std::pair<std::string, double>> words) {
    Segment segment;
    segment.speaker = speaker;
    for (auto& [text, start] : words) segment.words.push_back({text, start, start + 0.4});
    return segment;
}

inline Transcript transcriptOf(std::vector<Segment> segments, double duration = 0, std::string title = "Overleg") {
    Transcript transcript;
    transcript.title = std::move(title);
    transcript.duration = duration;
    transcript.segments = std::move(segments);
    return transcript;
}

// A stereo AAC file at 48 kHz from FFmpeg's sources: `left` and `right` are lavfi source
// descriptions without their duration and rate.
inline void makeToneAudio(const std::filesystem::path& file, double seconds, const std::string& left = "sine=frequency=330",
                          const std::string& right = "sine=frequency=550") {
    const std::string tail = ":duration=" + std::to_string(seconds) + ":sample_rate=48000";
    const auto result = runCommand("ffmpeg -loglevel error -y -f lavfi -i " + shellQuote(left + tail) + " -f lavfi -i " +
                                   shellQuote(right + tail) +
                                   " -filter_complex '[0][1]amerge=inputs=2' -c:a aac -b:a 128k " +
                                   shellQuote(file.string()));
    ASSERT_EQ(result.status, 0);
}

}  // namespace tovik::test
