// Exports of long recordings: the PDF of a three-hour transcript beside its Markdown in the same
// run, and the full audio page of a long recording beside a plain copy of its audio file, with
// the page's peak memory against its size (the page is written in its own child process).
// Usage: tovik_bench_export [PAGE_MINUTES=60] [WORDS=30000]
#include "app/export/SharePDF.h"
#include "app/export/WebPageFile.h"
#include "bench/BenchSupport.h"

#include <QGuiApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace tovik;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Turns of 20 words by three speakers, a marker with a note every three minutes.
Transcript longTranscript(int words) {
    Transcript transcript;
    transcript.title = "Lange vergadering";
    const char* speakers[] = {"Ik", "Spreker 2", "Spreker 3"};
    double t = 0;
    for (int turn = 0; words > 0; ++turn) {
        Segment segment;
        segment.speaker = speakers[turn % 3];
        // `words` counts down across both loops, so the last turn may be short but none is empty.
        // A full turn takes 20 × 0.36 + 1.2 = 8.4 s, so 30,000 words make 1,500 turns and 12,600
        // s.
        for (int w = 0; w < 20 && words > 0; ++w, --words, t += 0.36) {
            // Words 0, 7 and 14 of a turn are "Zin.", so a full turn holds three sentence ends.
            segment.words.push_back({w % 7 ? "woord" : "Zin.", t, t + 0.3});
        }
        transcript.segments.push_back(std::move(segment));
        t += 1.2;
    }
    transcript.duration = t;
    std::vector<double> times;
    std::map<std::string, std::string> notes;
    // Starts at one minute: a transcript of 12,600 s gets 70 markers, the last at 12,480 s.
    for (double m = 60; m < t; m += 180) {
        times.push_back(m);
        // The key is made from the rounded time, not from `m` itself.
        notes[Markers::key(Markers::rounded(m))] = "Let op";
    }
    transcript.setMarkers(Markers(times, notes));
    return transcript;
}

std::string longSummary() {
    std::string markdown = "## Besluiten\n";
    // i % 10 keeps the minute to one digit, so the 20 items run through [1:00:00] to [1:09:00]
    // twice.
    for (int i = 0; i < 20; ++i) markdown += "- **Actie " + std::to_string(i) + "**: iemand belt iemand [1:0" + std::to_string(i % 10) + ":00]\n";
    return markdown + "\nDe vergadering liep uit, maar alles is besproken.\n";
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60;
    const int words = argc > 2 ? std::atoi(argv[2]) : 30000;
    // The negated range refuses NaN as well as zero, which is what atof returns for text that is
    // no number.
    if (!(minutes > 0 && minutes <= 12 * 60) || words <= 0) {
        std::fprintf(stderr, "usage: %s [PAGE_MINUTES (0, 720]] [WORDS > 0]\n", argv[0]);
        return 2;
    }
    // Line buffering leaves no finished line waiting in the buffer at the fork below, and keeps
    // these lines in order with what child programs print.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("machine: %s\n", bench::machine().c_str());

    std::string pattern = (fs::temp_directory_path() / "tovik-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    const fs::path folder = dir / "Opname";
    fs::create_directories(folder);

    // The page: a stereo AAC recording as the recorder makes it.
    const std::string length = std::to_string(minutes * 60);
    // Two mono tones of different pitch are merged into the two channels of one stream.
    const std::string encode = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=330:duration=" + length +
                               ":sample_rate=48000 -f lavfi -i sine=frequency=550:duration=" + length +
                               ":sample_rate=48000 -filter_complex '[0][1]amerge=inputs=2' -c:a aac -b:a 128k '" +
                               (folder / "Opname.m4a").string() + "'";
    if (std::system(encode.c_str()) != 0) return 1;
    {
        // At most 150 words per minute of audio, so that the text roughly fits the recording: 60
        // minutes take 9,000 of the 30,000 words, which last 63 minutes.
        Transcript transcript = longTranscript(std::min(words, static_cast<int>(minutes * 150)));
        transcript.audioFile = "Opname.m4a";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the child reads it.
        std::ofstream(folder / "Opname.json") << transcriptJSON(transcript);
    }
    auto start = std::chrono::steady_clock::now();
    fs::copy_file(folder / "Opname.m4a", dir / "copy.m4a");
    const double copySeconds = secondsSince(start);

    start = std::chrono::steady_clock::now();
    // A process of its own lets wait4 report the peak memory of the page work apart from the
    // PDF's. The fork comes before the QGuiApplication, because a child keeps only the calling
    // thread and Qt may have started others.
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            const fs::path page = makeWebPageFile(folder / "Opname.json", false);
            // The child's memory is not the parent's, so the size travels through a file.
            std::ofstream(dir / "page-size") << fs::file_size(page);
            // _Exit runs no destructors or exit handlers of the state copied from the parent, and
            // the child never goes on into the code below.
            std::_Exit(0);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "page: %s\n", error.what());
            std::_Exit(1);
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double pageSeconds = secondsSince(start);
    // The exit status means something only after a normal exit, so a child ended by a signal is
    // caught first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    double pageBytes = 0;
    std::ifstream(dir / "page-size") >> pageBytes;
    const double audioBytes = static_cast<double>(fs::file_size(folder / "Opname.m4a"));
    // Linux gives ru_maxrss in kilobytes, hence the division for megabytes and the multiplication
    // for bytes: 200,000 prints as 195.3 MB and, against a page of 80 million bytes, as 2.56.
    std::printf("full page of %.0f min: %.1f MB page from %.1f MB audio in %.2f s; plain copy of the audio %.2f s "
                "(ratio %.1f); peak memory %.1f MB (%.2f of the page size)\n",
                minutes, pageBytes / 1e6, audioBytes / 1e6, pageSeconds, copySeconds, pageSeconds / copySeconds,
                static_cast<double>(usage.ru_maxrss) / 1024.0, static_cast<double>(usage.ru_maxrss) * 1024.0 / pageBytes);

    // The PDF, in the GUI application its fonts need.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt keeps using argc and argv, so these must outlive the application; the program's own
    // numbers are not passed to it.
    int qtArgc = 1;
    char name[] = "tovik_bench_export";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    // Takes the full word count, not the one capped for the page.
    const ShareDocument document{longTranscript(words), {{"Actiepunten", longSummary()}}, true};
    start = std::chrono::steady_clock::now();
    const std::string markdown = document.markdown("nl");
    const double markdownSeconds = secondsSince(start);
    start = std::chrono::steady_clock::now();
    const QByteArray pdf = shareDocumentPDF(document, "nl", std::nullopt);
    const double pdfSeconds = secondsSince(start);
    std::ofstream(dir / "doc.pdf", std::ios::binary).write(pdf.constData(), pdf.size());
    std::printf("PDF of %d words (%.0f min, %zu markers, one summary): %.2f s, %.1f MB; Markdown of the same "
                "document %.3f s (ratio %.0f)\n",
                words, document.transcript.duration / 60, document.transcript.markers().times.size(), pdfSeconds,
                pdf.size() / 1e6, markdownSeconds, pdfSeconds / markdownSeconds);
    std::printf("pdfinfo: ");
    // The label has no line end, so without the flush it would appear after pdfinfo's own output.
    std::fflush(stdout);
    std::system(("pdfinfo '" + (dir / "doc.pdf").string() + "' | grep Pages").c_str());

    fs::remove_all(dir);
    return 0;
}
