// A recording's marker notes file on any bytes: the notes that survive its reading are clean
// one-line texts of kept markers, and written back they read as the same notes.
#include "app/files/JsonFiles.h"
#include "app/files/Markers.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto raw = tovik::Markers::decodeNotes(std::string_view(reinterpret_cast<const char*>(data), size));
    // The markers the notes name, as the sidecar would hold them.
    std::vector<double> times;
    for (const auto& [key, note] : raw) {
        try {
            times.push_back(tovik::decimalFromText(key));
        } catch (const std::invalid_argument&) {
        }
    }
    const tovik::Markers markers(times, raw);
    for (const auto& [key, note] : markers.notes) {
        if (note.empty() || note.find('\n') != std::string::npos) __builtin_trap();
    }
    for (double time : markers.times) {
        markers.exportLine(time, [](double t) { return std::to_string(t); });
        markers.noteNear(time);
    }
    if (tovik::Markers::decodeNotes(tovik::Markers::encodeNotes(markers.notes)) != markers.notes) __builtin_trap();
    return 0;
}
