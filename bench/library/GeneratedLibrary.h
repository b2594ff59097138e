// A generated library of recordings for the benchmarks: folders with a short .m4a, a sidecar and a
// transcript of realistic size with its Markdown twin. Transcripts are the application's own JSON
// of talks of 10 min to 2 h (about an hour on average, 150 words a minute), or a fraction of those
// lengths; a few distinct ones are hard-linked into the folders, so the page cache holds them all,
// as it would on a second launch.
#pragma once

#include "app/transcripts/Transcript.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovik::bench {

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// The JSON of `minutes` of talk between two speakers, one of them named, in segments of a few
// sentences, as the transcriber writes it. `seed` varies the words; `rare` appears once.
inline std::string transcriptOfTalk(double minutes, unsigned seed, const std::string& rare) {
    static const char* vocabulary[] = {
        "we",      "gaan",     "morgen",  "verder",  "met",      "de",       "planning", "van",     "het",
        "project", "en",       "Jansen",  "belt",    "terug",    "over",     "offerte",  "voor",    "café",
        "hoek",    "dat",      "is",      "een",     "goed",     "idee",     "maar",     "ik",      "denk",
        "dan",     "wel",      "even",    "nog",     "eens",     "naar",     "budget",   "kijken",  "volgende",
        "week",    "vergadering", "klant", "afspraak", "rapport", "cijfers",  "kwartaal", "team",    "zeker",
        "misschien", "altijd", "nooit",   "samen",   "besluit",  "voorstel", "ontwerp",  "test",    "uitkomst"};
    constexpr size_t vocabularySize = sizeof vocabulary / sizeof vocabulary[0];
    tovik::Transcript transcript;
    transcript.title = "Opname";
    transcript.duration = minutes * 60.0;
    transcript.mode = "sprekers";
    transcript.sayoVersion = "bench";
    transcript.huloVersion = "bench";
    transcript.speakerNames = {{"Spreker 1", "Anna"}};
    uint32_t state = seed * 2654435761u + 1;
    const int words = std::max(1, static_cast<int>(minutes * 150));
    double time = 0;
    for (int word = 0; word < words;) {
        tovik::Segment segment;
        segment.speaker = (word / 40) % 2 ? "Spreker 2" : "Spreker 1";
        segment.speakerNumber = (word / 40) % 2;
        for (int i = 0; i < 40 && word < words; ++i, ++word) {
            state = state * 1664525u + 1013904223u;
            const std::string text = word == words / 2 ? rare : vocabulary[(state >> 8) % vocabularySize];
            segment.words.push_back(tovik::TimedWord{text, time, time + 0.3});
            time += 0.4;
        }
        transcript.segments.push_back(std::move(segment));
    }
    return tovik::transcriptJSON(transcript);
}

struct TranscriptVariants {
    std::vector<std::filesystem::path> files;
    size_t bytes = 0;
};

// Four variants of each talk length (10, 30, 60, 90 and 120 min, times `scale`); variant N holds
// the rare word "zeldzaamN".
inline TranscriptVariants makeTranscripts(const std::filesystem::path& dir, double scale = 1) {
    constexpr int lengths[] = {10, 30, 60, 90, 120};  // minutes
    constexpr int variantsPerLength = 4;
    TranscriptVariants variants;
    std::filesystem::create_directories(dir);
    unsigned seed = 0;
    for (int minutes : lengths) {
        for (int v = 0; v < variantsPerLength; ++v, ++seed) {
            const std::filesystem::path file = dir / ("talk-" + std::to_string(seed) + ".json");
            const std::string text = transcriptOfTalk(minutes * scale, seed, "zeldzaam" + std::to_string(seed));
            variants.bytes += text.size();
            writeFile(file, text);
            variants.files.push_back(file);
        }
    }
    return variants;
}

// The sidecar of folder `i`: a creation date that differs between folders, and a colour if given.
inline std::string sidecar(int i, const char* color = nullptr) {
    char created[32];
    std::snprintf(created, sizeof created, "20%02d-%02d-%02dT%02d:%02d:00Z", 20 + i / 8064 % 6, 1 + i / 672 % 12,
                  1 + i % 28, i / 28 % 24, i % 60);
    std::string out = std::string("{\n  \"created\" : \"") + created + "\",\n  \"duration\" : 600,\n";
    if (color) out += std::string("  \"color\" : \"") + color + "\",\n";
    return out + "  \"markers\" : [\n\n  ]\n}\n";
}

// A fifth of a second of AAC audio for every folder to link to.
inline void makeAudioStub(const std::filesystem::path& file) {
    if (std::system(("ffmpeg -v error -y -f lavfi -i sine=d=0.2 -ac 2 -ar 48000 -c:a aac '" + file.string() + "'").c_str()) != 0)
        throw std::runtime_error("ffmpeg could not make the audio stub");
}

// `count` folders "Opname N" under `root`, their audio a hard link to `audio` and their transcript
// one to a variant. The folder `copied` holds a copy of its transcript: replacing a hard link would
// change the stamp (link count, change time) of every folder that shares it.
inline void generateLibrary(const std::filesystem::path& root, int count, const std::filesystem::path& audio,
                            const TranscriptVariants& variants, std::optional<int> copied = std::nullopt) {
    namespace fs = std::filesystem;
    fs::create_directories(root);
    for (int i = 0; i < count; ++i) {
        const std::string name = "Opname " + std::to_string(i);
        const fs::path folder = root / name;
        fs::create_directory(folder);
        fs::create_hard_link(audio, folder / (name + ".m4a"));
        writeFile(folder / ".tovik.json", sidecar(i));
        const fs::path& variant = variants.files[static_cast<size_t>(i) % variants.files.size()];
        if (copied == i) fs::copy_file(variant, folder / (name + ".json"));
        else fs::create_hard_link(variant, folder / (name + ".json"));
        writeFile(folder / (name + ".md"), "# " + name + "\n");
    }
}

}  // namespace tovik::bench
