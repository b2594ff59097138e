// The library over a generated library of recordings (folders with a short .m4a, a sidecar and
// a transcript with its Markdown twin): the first scan, a refresh, and a search, each beside a
// reference measured in the same run: a bare walk that lists every folder and reads its sidecar
// and transcript, and a plain byte search over the same texts.
// Usage: tovik_bench_library [RECORDINGS=10000] [FOLDER=$TMPDIR]
#include "app/library/Library.h"
#include "app/library/LibrarySearch.h"
#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QEventLoop>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A transcript of 240 words (a few minutes of talk) in two voices, one of them named.
std::string transcript(int index) {
    static const char* words[] = {"we",     "gaan",  "morgen", "verder", "met",   "de",      "planning",
                                  "van",    "het",   "project", "en",    "Jansen", "belt",   "terug",
                                  "over",   "de",    "offerte", "voor",  "het",    "café",   "hoek"};
    std::string out = "{\"title\": \"Opname " + std::to_string(index) + "\", \"duration\": 180, \"speakerNames\": {\"Spreker 1\": \"Anna\"}, \"segments\": [";
    for (int segment = 0; segment < 12; ++segment) {
        out += segment ? ", " : "";
        out += "{\"speaker\": \"Spreker " + std::to_string(segment % 2 + 1) + "\", \"words\": [";
        for (int word = 0; word < 20; ++word) {
            out += word ? ", " : "";
            out += "{\"text\": \"" + std::string(words[(index + segment * 7 + word * 3) % 21]) +
                   "\", \"start\": " + std::to_string(segment * 15 + word * 0.5) + ", \"end\": " +
                   std::to_string(segment * 15 + word * 0.5 + 0.4) + "}";
        }
        out += "]}";
    }
    return out + "]}";
}

void generate(const fs::path& root, int count, const fs::path& audio) {
    for (int i = 0; i < count; ++i) {
        const std::string name = "Opname " + std::to_string(i);
        const fs::path folder = root / name;
        fs::create_directory(folder);
        fs::create_hard_link(audio, folder / (name + ".m4a"));
        const int day = 1 + i % 28;
        const int hour = i / 28 % 24;
        char created[32];
        std::snprintf(created, sizeof created, "20%02d-%02d-%02dT%02d:%02d:00Z", 20 + i / 8064 % 6, 1 + i / 672 % 12,
                      day, hour, i % 60);
        write(folder / ".tovik.json",
              std::string("{\n  \"created\" : \"") + created + "\",\n  \"duration\" : 600,\n  \"markers\" : [\n\n  ]\n}\n");
        write(folder / (name + ".json"), transcript(i));
        write(folder / (name + ".md"), "# " + name + "\n");
    }
}

// The least file work any scan does: list each folder, read its sidecar and its transcript.
size_t bareWalk(const fs::path& root) {
    size_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
        for (const auto& file : fs::directory_iterator(entry.path())) (void)file;
        for (const fs::path& file : {entry.path() / ".tovik.json", entry.path() / (entry.path().filename().string() + ".json")}) {
            std::ifstream in(file, std::ios::binary);
            bytes += std::string(std::istreambuf_iterator<char>(in), {}).size();
        }
    }
    return bytes;
}

double refresh(tovik::Library& library) {
    const auto start = Clock::now();
    QFuture<void> done = library.refresh();
    while (!done.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return millisecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const fs::path parent = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    if (count <= 0 || count > 1'000'000) {
        std::fprintf(stderr, "RECORDINGS must lie in [1, 1000000]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    av_log_set_level(AV_LOG_QUIET);
    QCoreApplication application(argc, argv);
    std::string pattern = (parent / "tovik-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path root = dir / "Tovik";
    fs::create_directory(root);
    const fs::path audio = dir / "stub.m4a";
    if (std::system(("ffmpeg -v error -y -f lavfi -i sine=d=0.2 -ac 2 -ar 48000 -c:a aac '" + audio.string() + "'").c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the audio stub\n");
        return 1;
    }
    const auto made = Clock::now();
    generate(root, count, audio);
    std::printf("machine: %s (shared with other developers' builds and tests)\n", tovik::bench::machine().c_str());
    std::printf("library: %d recordings generated in %.0f ms\n", count, millisecondsSince(made));

    tovik::Library library;
    library.root = [root] { return root; };
    library.isRootKnown = [] { return true; };
    library.staging = [dir]() -> std::optional<fs::path> { return dir / "staging"; };

    // The generation above leaves the files in the page cache: "first" is the first scan of a warm cache.
    auto start = Clock::now();
    const size_t listed = tovik::Library::scan(root, dir / "staging").size();
    const double firstScan = millisecondsSince(start);
    start = Clock::now();
    const size_t walked = bareWalk(root);
    const double walk = millisecondsSince(start);
    const double firstRefresh = refresh(library);
    const double secondRefresh = refresh(library);
    while (library.isBackfilling()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    start = Clock::now();
    const size_t found = library.filtered("jansen").size();
    const double search = millisecondsSince(start);
    start = Clock::now();
    size_t plain = 0;
    for (const auto& [folder, text] : library.searchTexts()) plain += text.find("Jansen") != std::string::npos;
    const double plainSearch = millisecondsSince(start);
    start = Clock::now();
    const size_t nothing = library.filtered("zzz").size();
    const double missSearch = millisecondsSince(start);

    std::printf("first scan:   %8.1f ms  (%zu recordings; bare walk of the same folders %.1f ms, %zu bytes; ratio %.2f)\n",
                firstScan, listed, walk, walked, firstScan / walk);
    std::printf("refresh:      %8.1f ms first, %.1f ms again (scan and search texts)\n", firstRefresh, secondRefresh);
    std::printf("search:       %8.2f ms for \"jansen\" (%zu found), %.2f ms for a miss (%zu); plain byte search %.2f ms (%zu); ratio %.2f\n",
                search, found, missSearch, nothing, plainSearch, plain, search / plainSearch);
    std::printf("peak memory:  %8.0f MB\n", tovik::bench::peakMegabytes());
    fs::remove_all(dir);
    return 0;
}
