// The transcript tab of a 3-hour meeting (30,000 words, 3,000 sentences, turns of up to 60 s):
// how long it takes from the transcript to the first painted frame (goal 500 ms), and, playing it
// through on a fast fake clock, how long each move of the playing sentence takes (old and new
// sentence tinted again, kept in view; goal 5 ms) and each frame painted after it (goal 16.7 ms).
// Beside them, as the reference of the same run: building the whole document again, which is
// what a view without range updates would do on every move.
//   tovik-bench-detail-view
#include "app/transcripts/TranscriptDisplay.h"
#include "app/ui/TranscriptView.h"
#include "bench/BenchSupport.h"

#include <QApplication>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tovik;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Transcript meeting() {
    static const char* vocabulary[] = {"we", "gaan", "het", "budget", "nog", "een", "keer", "bekijken", "want",
                                       "de", "planning", "schuift", "op", "volgende", "week", "verder"};
    Transcript transcript;
    const int words = 30000;
    const double step = 10800.0 / words;
    Segment segment;
    for (int i = 0; i < words; ++i) {
        if (i % 90 == 0) {
            if (!segment.words.empty()) transcript.segments.push_back(segment);
            segment = Segment{};
            segment.speaker = "Spreker " + std::to_string(1 + (i / 90) % 4);
        }
        std::string text = vocabulary[i % 16];
        if (i % 10 == 9) text += ".";
        segment.words.push_back({text, i * step, i * step + step * 0.8});
    }
    transcript.segments.push_back(segment);
    return transcript;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const Transcript transcript = meeting();
    const auto turns = displayTurns(transcript);
    const Markers markers;

    TranscriptView view;
    view.resize(760, 700);
    view.show();
    QApplication::processEvents();
    const auto openStart = Clock::now();
    view.setContent(transcript, turns, markers);
    view.viewport()->repaint();
    const double open = millisecondsSince(openStart);

    std::vector<double> moves;
    std::vector<double> frames;
    for (double t = 0; t < 10800; t += 0.25) {
        const auto before = view.active();
        const auto start = Clock::now();
        view.setPosition(t, true);
        if (view.active() == before) continue;
        moves.push_back(millisecondsSince(start));
        const auto paint = Clock::now();
        view.viewport()->repaint();
        frames.push_back(millisecondsSince(paint));
    }

    const auto rebuildStart = Clock::now();
    view.setContent(transcript, turns, markers);
    const double rebuild = millisecondsSince(rebuildStart);

    std::printf("machine: %s\n", bench::machine().c_str());
    std::printf("transcript: %zu words in %zu turns, %zu highlight moves\n", size_t{30000}, turns.size(), moves.size());
    std::printf("open to first paint: %.1f ms (goal 500 ms)\n", open);
    std::printf("highlight move: median %.3f ms, p99 %.3f ms, max %.3f ms (goal 5 ms)\n", percentile(moves, 0.5),
                percentile(moves, 0.99), percentile(moves, 1.0));
    std::printf("frame after a move: median %.2f ms, p99 %.2f ms, max %.2f ms (goal 16.7 ms)\n",
                percentile(frames, 0.5), percentile(frames, 0.99), percentile(frames, 1.0));
    std::printf("reference, whole document built again: %.1f ms; median move / rebuild = %.5f\n", rebuild,
                percentile(moves, 0.5) / rebuild);
    return 0;
}
