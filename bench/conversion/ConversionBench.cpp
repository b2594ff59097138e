// Speed of the conversion of a capture file to .m4a, in seconds of audio per second, beside
// `ffmpeg -i in.caf -c:a aac out.m4a` on the same file in the same run.
// Usage: tovik_bench_conversion [SECONDS=3600] [FOLDER=$TMPDIR]
#include "app/capture/CaptureFile.h"
#include "app/capture/M4AConversion.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double secondsOf(const std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Quotes a path for the shell. A single quote inside it closes the string, adds an escaped quote
// and opens the string again, so a'b becomes 'a'\''b'.
std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3600;
    const fs::path parent = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    // The negated range also refuses NaN, which fails both comparisons; atof gives 0 for text that
    // is no number, and that is refused as well.
    if (!(seconds > 0 && seconds <= 12 * 3600)) {
        std::fprintf(stderr, "SECONDS must lie in (0, 43200]\n");
        return 2;
    }
    std::string pattern = (parent / "tovik-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer, and
    // `pattern` holds the real folder afterwards.
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path caf = dir / "bench.caf";
    const auto frames = static_cast<int64_t>(seconds * 48'000);

    // Speech-like content would do as well; two steady tones keep the file reproducible.
    {
        tovik::CaptureFileWriter writer(caf, 2, 48'000);
        std::vector<float> block(48'000 * 2);
        // One second per round, the last one shorter: 2.5 s is 120,000 frames, appended as 48,000,
        // 48,000 and 24,000.
        for (int64_t at = 0; at < frames; at += 48'000) {
            const int64_t n = std::min<int64_t>(48'000, frames - at);
            for (int64_t i = 0; i < n; ++i) {
                // Time counts from the start of the file, not of the block, so the tones run on
                // without a jump between blocks.
                const double t = static_cast<double>(at + i) / 48'000;
                block[static_cast<size_t>(2 * i)] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t));
                block[static_cast<size_t>(2 * i + 1)] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1000 * t));
            }
            int64_t stored = 0;
            if (writer.append(block.data(), n, stored) != 0) {
                std::fprintf(stderr, "cannot write %s\n", caf.c_str());
                return 1;
            }
        }
        if (writer.close() != 0) return 1;
    }

    // The measured time includes starting the shell and ffmpeg, which weighs more the shorter the
    // audio is.
    auto start = std::chrono::steady_clock::now();
    const std::string command = "ffmpeg -nostdin -v error -y -i " + quoted(caf) + " -c:a aac " + quoted(dir / "ffmpeg.m4a");
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    const double ffmpegSeconds = secondsOf(start);

    start = std::chrono::steady_clock::now();
    try {
        tovik::convertToM4A(caf);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    const double ourSeconds = secondsOf(start);

    // A frame counts as 8 bytes, two channels of 4 each: 3600 s is 172.8 million frames, or 1.38
    // GB.
    std::printf("audio: %.0f s (%.2f GB capture file)\n", seconds, static_cast<double>(frames) * 8 / 1e9);
    std::printf("convertToM4A: %.2f s, %.1f s of audio per second\n", ourSeconds, seconds / ourSeconds);
    std::printf("ffmpeg -c:a aac: %.2f s, %.1f s of audio per second\n", ffmpegSeconds, seconds / ffmpegSeconds);
    // Above 1 means convertToM4A was the faster: 60 s against 40 s prints 1.50.
    std::printf("ratio (ffmpeg time / ours): %.2f\n", ffmpegSeconds / ourSeconds);
    std::error_code ignored;
    // With the error code, a folder that cannot be removed does not throw after the results are
    // out.
    fs::remove_all(dir, ignored);
    return 0;
}
