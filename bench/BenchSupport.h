// What every benchmark program shares: its command line (MODEL_DIR [MINUTES]), the machine it
// ran on, and the process's peak memory.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace tovik::bench {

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
