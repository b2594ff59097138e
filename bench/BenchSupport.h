// What every benchmark program shares: its command line (MODEL_DIR [MINUTES]), the machine it
// ran on, and the process's peak memory.
#pragma once

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tovik::bench {

// Speech-like audio: tones that glide and stop, with pauses and a little noise.
inline std::vector<float> speechLikeAudio(double seconds, int64_t rate, uint32_t seed = 7) {
    std::vector<float> samples(static_cast<size_t>(seconds * static_cast<double>(rate)));
    uint32_t noise = seed;
    double phase = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(rate);
        const double syllable = std::fmod(t, 0.9);
        const double pitch = 180 + 60 * std::sin(t * 0.7) + 200 * syllable;
        phase += 2 * M_PI * pitch / static_cast<double>(rate);
        noise = noise * 1664525u + 1013904223u;
        const float hiss = 0.01f * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
        samples[i] = hiss + (syllable < 0.6 ? static_cast<float>(0.3 * std::sin(phase)) : 0.0f);
    }
    return samples;
}

inline double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// "8 cores, <model name>" from the kernel's CPU table.
inline std::string machine() {
    std::string name = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            name = line.substr(line.find(':') + 2);
            break;
        }
    }
    return std::to_string(std::thread::hardware_concurrency()) + " cores, " + name;
}

// Runs `run(modelDir, minutes)` (ten minutes unless given); a failure's message goes to stderr.
inline int benchMain(int argc, char** argv, const std::function<int(const char*, double)>& run) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODEL_DIR [MINUTES]\n", argv[0]);
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return run(argv[1], argc > 2 ? std::atof(argv[2]) : 10.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

}  // namespace tovik::bench
