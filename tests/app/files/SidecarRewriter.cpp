// Test helper: rewrites a recording's sidecar in an endless loop through every writer, so a
// test can kill it at any moment. Prints "ready" once each writer has run.
#include "app/files/Markers.h"
#include "app/files/RecordingSidecar.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path folder = argv[1];
    const char* colors[] = {"orange", "yellow", "green", "blue", "purple", "navy"};
    for (long round = 0;; ++round) {
        tovik::RecordingMeta meta = tovik::RecordingMeta::read(folder);
        meta.color = colors[round % 6];
        meta.write(folder);

        tovik::Markers markers = tovik::Markers::load(folder);
        markers.add(static_cast<double>(round % 1000) * 1.5);
        markers.save(folder);

        tovik::updateSidecarDictionary(folder / tovik::sidecarFileName, false, std::nullopt,
                                       [round](nlohmann::json& d) { d["round"] = round; return true; });
        if (round == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
