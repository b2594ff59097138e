// Recording folders from the shell: read a sidecar, add a marker through the markers queue,
// clean up stale temporary files.
#include "tools/devtool/Command.h"

#include "app/files/Markers.h"
#include "app/files/MarkersQueue.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/TemporaryFiles.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <chrono>

namespace fs = std::filesystem;

namespace tovik::devtool {
namespace {

nlohmann::ordered_json markersJson(const Markers& markers) {
    nlohmann::ordered_json out;
    out["times"] = markers.times;
    out["notes"] = markers.notes;
    return out;
}

nlohmann::ordered_json sidecarRead(const Arguments& args) {
    const fs::path folder = positional(args, 0, "FOLDER");
    const RecordingMeta meta = RecordingMeta::read(folder);
    nlohmann::ordered_json out;
    out["folder"] = folder.string();
    out["sidecar"] = nlohmann::ordered_json::parse(meta.jsonDictionary().dump());
    out["markers"] = markersJson(Markers::load(folder));
    return out;
}

nlohmann::ordered_json markersAdd(const Arguments& args) {
    const fs::path folder = positional(args, 0, "FOLDER");
    const double seconds = parseNumber(positional(args, 1, "SECONDS"), "SECONDS");
    std::optional<std::string> note;
    if (args.size() > 2) note = args[2];
    MarkersQueue queue;
    auto result = queue.change(folder, [seconds, note](Markers& markers) {
        const double at = markers.add(seconds);
        if (note) markers.setNote(note, at);
    });
    const Markers markers = result.get();
    nlohmann::ordered_json out;
    out["folder"] = folder.string();
    out["markers"] = markersJson(markers);
    return out;
}

nlohmann::ordered_json cleanup(const Arguments& given) {
    Arguments args = given;
    auto maxAge = takeOption(args, "--max-age");
    if (!maxAge) throw UsageError("missing --max-age");
    const double seconds = parseNumber(*maxAge, "--max-age");
    const fs::path folder = positional(args, 0, "FOLDER");
    const fs::path temp = privateTemporaryDirectory();
    const int removed = removeStaleTemporaryFiles({folder}, temp, std::chrono::system_clock::now(), seconds);
    nlohmann::ordered_json out;
    out["folder"] = folder.string();
    out["temporaryFolder"] = temp.string();
    out["removed"] = removed;
    return out;
}

Registration sidecarReadCommand{"sidecar-read", "FOLDER", sidecarRead};
Registration markersAddCommand{"markers-add", "FOLDER SECONDS [NOTE]", markersAdd};
Registration cleanupCommand{"cleanup", "FOLDER --max-age SECONDS", cleanup};

}  // namespace
}  // namespace tovik::devtool
