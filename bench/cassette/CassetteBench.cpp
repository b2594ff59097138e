// How long the cassette takes to draw (one frame at 420 pt, a 56 pt thumbnail, both at device
// pixel ratio 2; goals 4 ms and 1 ms so that the record screen and the list never drop a frame),
// each beside clearing an image of the same size, and how long embedding a cover into a 1-hour
// .m4a takes beside copying that file.
//   tovik-bench-cassette [FRAMES]
#include "app/drawing/CassetteDrawing.h"
#include "app/drawing/CassetteState.h"
#include "app/drawing/CoverArt.h"
#include "app/library/ArtworkRemux.h"
#include "app/ui/ReelMotion.h"
#include "bench/BenchSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace tovik;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds per frame of the cassette, and of clearing the same image.
std::pair<double, double> drawTimes(double widthPoints, const CassetteState& state, int frames) {
    const double ratio = 2;
    QImage image(static_cast<int>(widthPoints * ratio), static_cast<int>(widthPoints / 1.44 * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    ReelMotion motion;
    Date now = std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
    const QSizeF size(widthPoints, widthPoints / 1.44);
    auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        now += std::chrono::milliseconds(16);
        CassetteDrawing::drawCassette(painter, size, state, makeCassetteFrame(motion, now, state, false), false);
    }
    const double drawing = millisecondsSince(start) / frames;
    start = Clock::now();
    for (int i = 0; i < frames; ++i) image.fill(Qt::transparent);
    return {drawing, millisecondsSince(start) / frames};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    std::printf("machine: %s\n", bench::machine().c_str());

    CassetteState recording;
    recording.mode = CassetteState::Mode::recording;
    recording.position = 3600;
    recording.level = 0.2f;
    recording.title = "Overleg met de klant";
    drawTimes(420, recording, 20);  // fonts and caches warm
    auto [frame, frameClear] = drawTimes(420, recording, frames);
    std::printf("frame at 420 pt (x2): %.3f ms (goal 4 ms), clearing the image %.3f ms, ratio %.1f\n", frame,
                frameClear, frame / frameClear);

    CassetteState stopped;
    stopped.duration = 2712;
    stopped.title = "Overleg met de klant";
    auto [thumbnail, thumbnailClear] = drawTimes(56, stopped, frames);
    std::printf("thumbnail at 56 pt (x2): %.3f ms (goal 1 ms), clearing the image %.4f ms, ratio %.1f\n", thumbnail,
                thumbnailClear, thumbnail / thumbnailClear);

    char pattern[] = "/tmp/tovik-bench-cassette-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const fs::path hour = dir / "hour.m4a";
    const std::string make = "ffmpeg -v error -f lavfi -i 'sine=frequency=220:sample_rate=48000:duration=3600' "
                             "-ac 2 -c:a aac -b:a 96k '" + hour.string() + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the 1-hour file\n");
        return 1;
    }
    auto start = Clock::now();
    const auto jpeg = renderCoverJPEG("Overleg", 3600, TapeColor::blue);
    const double render = millisecondsSince(start);
    start = Clock::now();
    fs::copy_file(hour, dir / "copy.m4a");
    const double copy = millisecondsSince(start);
    start = Clock::now();
    writeM4AWithArtwork(hour, std::string_view(jpeg->constData(), static_cast<size_t>(jpeg->size())), coverPixels,
                        coverPixels, "Overleg", dir / "embedded.m4a");
    const double embed = millisecondsSince(start);
    std::printf("cover picture: %.1f ms; embedding into a 1-hour .m4a (%.1f MB): %.1f ms, copying it %.1f ms, "
                "ratio %.1f\n",
                render, static_cast<double>(fs::file_size(hour)) / 1e6, embed, copy, embed / copy);
    fs::remove_all(dir);
    return 0;
}
