// The tovik program over large and mixed libraries on the private desktop (tools/rig/app-rig):
// a quit while the first launch still reads every transcript leaves the next launch a running
// instance to reach or to become; the first launch's cover pass leaves the main thread answering;
// someone's music in the recordings folder stays byte for byte through launches, cover passes, a
// rename and a sync switch.
#include "app/files/RecordingSidecar.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/transcripts/Transcript.h"
#include "speech/models/SHA256.h"
#include "tests/support/AppRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

// The JSON of `minutes` of talk between two speakers, as the transcriber writes it.
std::string transcriptOfTalk(int minutes, unsigned seed) {
    static const char* words[] = {"we",     "gaan",   "morgen",  "verder", "met",  "de",       "planning",
                                  "van",    "het",    "project", "en",     "Jansen", "belt",   "terug",
                                  "budget", "kijken", "volgende", "week",  "klant", "afspraak", "rapport"};
    Transcript transcript;
    transcript.title = "Opname";
    transcript.duration = minutes * 60.0;
    transcript.mode = "sprekers";
    transcript.sayoVersion = "test";
    transcript.huloVersion = "test";
    uint32_t state = seed * 2654435761u + 1;
    double time = 0;
    for (int word = 0; word < minutes * 150;) {
        Segment segment;
        segment.speaker = (word / 40) % 2 ? "Spreker 2" : "Spreker 1";
        segment.speakerNumber = (word / 40) % 2;
        for (int i = 0; i < 40; ++i, ++word) {
            state = state * 1664525u + 1013904223u;
            segment.words.push_back(TimedWord{words[(state >> 8) % std::size(words)], time, time + 0.3});
            time += 0.4;
        }
        transcript.segments.push_back(std::move(segment));
    }
    return transcriptJSON(transcript);
}

std::string ownSidecar(int i) {
    char created[32];
    std::snprintf(created, sizeof created, "2025-%02d-%02dT%02d:%02d:00Z", 1 + i / 672 % 12, 1 + i % 28, i / 28 % 24,
                  i % 60);
    return nlohmann::json{{"created", created}, {"duration", 0.2}, {"markers", nlohmann::json::array()}}.dump(2);
}

// Short stereo AAC, as the recorder's conversion makes it.
void makeStubAudio(const fs::path& file) {
    ASSERT_EQ(runCommand("ffmpeg -v error -y -f lavfi -i sine=d=0.2 -ac 2 -ar 48000 -c:a aac " + shellQuote(file.string()))
                  .status,
              0);
}

// `count` of the program's own recordings under `root`: the same short audio and a few hour-long
// transcripts, hard-linked, so that a large library costs little disk.
void makeLibrary(const fs::path& root, int count, bool transcripts) {
    const fs::path shared = root.parent_path() / "library-files";
    fs::create_directories(shared);
    makeStubAudio(shared / "audio.m4a");
    std::vector<fs::path> talks;
    if (transcripts) {
        for (unsigned seed = 0; seed < 4; ++seed) {
            talks.push_back(shared / ("talk-" + std::to_string(seed) + ".json"));
            test::writeFile(talks.back(), transcriptOfTalk(60, seed));
        }
    }
    for (int i = 0; i < count; ++i) {
        const std::string name = "Opname " + std::to_string(i);
        const fs::path folder = root / name;
        fs::create_directories(folder);
        fs::create_hard_link(shared / "audio.m4a", folder / (name + ".m4a"));
        test::writeFile(folder / sidecarFileName, ownSidecar(i));
        if (transcripts) fs::create_hard_link(talks[size_t(i) % talks.size()], folder / (name + ".json"));
    }
}

class LibraryDesktop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::startAppRig(dir.path()));
        home = dir / "home";
        music = home / "Music" / "Tovik";
        fs::create_directories(music);
        fs::create_directories(dir / "resources");
    }
    void TearDown() override {
        for (pid_t pid : running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        test::stopAppRig(dir.path());
    }

    // Starts tovik-test in the desktop's environment, its state in `state`, its output in `log`.
    pid_t start(const fs::path& state, const fs::path& log, const std::vector<std::string>& extra = {}) {
        const pid_t pid = test::startInRig(dir.path(), log, {"TOVIK_TEST_STATE=" + state.string(), "TOVIK_RESOURCES=" + (dir / "resources").string(), "TOVIK_TEST_ALERT_ANSWERS=0"}, extra);
        EXPECT_GT(pid, 0);
        running.push_back(pid);
        return pid;
    }

    // The exit status once the process has ended (-1 when it did not within waitUntil's deadline).
    int waitForExit(pid_t pid) {
        int status = 0;
        if (!test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return -1;
        std::erase(running, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // A file's bytes as a digest, for every regular file under `root`.
    static std::map<std::string, std::string> digests(const fs::path& root) {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file()) out[fs::relative(entry.path(), root).string()] = SHA256::hash(test::readFile(entry.path()));
        return out;
    }

    test::TempDir dir;
    fs::path home, music;
    std::vector<pid_t> running;
};

const auto launchFinished = [](const nlohmann::json& state) { return state.value("launchTaskFinished", false); };

TEST_F(LibraryDesktop, AQuitWhileTheLibraryLoadsLetsTheNextLaunchStartOrHandOver) {
    // Enough hour-long transcripts that the first read of them is still running at the quit.
    makeLibrary(music, 1500, true);
    int started = 0, handedOver = 0;
    std::vector<double> endings;
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Each launch a first one: no search texts kept from the one before.
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(home / ".cache" / "Tovik" / (std::string("library-search.sqlite") + suffix));
        const fs::path firstState = dir / ("first-" + std::to_string(attempt) + ".json");
        const fs::path firstLog = dir / ("first-" + std::to_string(attempt) + ".log");
        const pid_t first = start(firstState, firstLog);
        test::waitForStateFile(firstState, [](const nlohmann::json& state) {
            return launchFinished(state) && state["library"].value("loaded", false);
        }, firstLog);
        const auto quit = std::chrono::steady_clock::now();
        ::kill(first, SIGTERM);
        const fs::path secondState = dir / ("second-" + std::to_string(attempt) + ".json");
        const fs::path secondLog = dir / ("second-" + std::to_string(attempt) + ".log");
        const pid_t second = start(secondState, secondLog);
        EXPECT_EQ(waitForExit(first), 0) << test::readFile(firstLog);
        endings.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - quit).count());
        // The second launch reached the first before it went, or became the running instance.
        int status = -2;
        const bool settled = test::waitUntil([&] {
            if (::waitpid(second, &status, WNOHANG) == second) {
                std::erase(running, second);
                return true;
            }
            try {
                return launchFinished(nlohmann::json::parse(test::readFile(secondState)));
            } catch (const std::exception&) {
                return false;
            }
        });
        ASSERT_TRUE(settled) << test::readFile(secondLog);
        if (status == -2) {
            ++started;
            ::kill(second, SIGTERM);
            EXPECT_EQ(waitForExit(second), 0) << test::readFile(secondLog);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "attempt " << attempt << ":\n"
                                                                        << test::readFile(secondLog);
            EXPECT_NE(test::readFile(secondLog).find("running already"), std::string::npos) << test::readFile(secondLog);
            ++handedOver;
        }
    }
    std::sort(endings.begin(), endings.end());
    std::ostringstream figures;
    figures << started << " started, " << handedOver << " handed over; the first instance ended "
            << endings.front() << " s to " << endings.back() << " s (median " << endings[endings.size() / 2]
            << " s) after its SIGTERM, waits of this test included";
    RecordProperty("quits", figures.str());
    std::printf("%s\n", figures.str().c_str());
    EXPECT_EQ(started + handedOver, 20);
}

TEST_F(LibraryDesktop, TheFirstLaunchsCoverPassLeavesTheMainThreadAnswering) {
    constexpr int count = 120;
    makeLibrary(music, count, false);
    const fs::path state = dir / "state.json";
    const pid_t pid = start(state, dir / "app.log", {"TOVIK_TEST_TIMED_EVENTS=1"});
    const auto covered = [&] {
        for (int i = 0; i < count; ++i)
            if (!RecordingMeta::read(music / ("Opname " + std::to_string(i))).coverKey) return false;
        return true;
    };
    ASSERT_TRUE(test::waitUntil(covered)) << test::readFile(dir / "app.log");
    const auto ended = test::waitForStateFile(state, [](const nlohmann::json& state) {
        return !state["library"].value("coverPassRunning", true);
    }, dir / "app.log");
    const auto& timed = ended["timedEvents"];
    std::ostringstream figures;
    figures << timed["late"] << " of " << timed["duringCoverPass"]
            << " events posted every 20 ms during the cover pass over " << count << " recordings came more than 50 ms late; the latest "
            << timed["latestMs"] << " ms";
    RecordProperty("timedEvents", figures.str());
    std::printf("%s\n", figures.str().c_str());
    EXPECT_GT(timed["duringCoverPass"].get<int>(), 0) << "the main thread answered no timed event during the pass";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitForExit(pid), 0);
}

TEST_F(LibraryDesktop, SomeonesMusicStaysByteForByteThroughCoversARenameAndASyncSwitch) {
    // Albums with their art and tags, in folders without the program's sidecar, beside two of the
    // program's own recordings.
    const fs::path art = dir / "art.jpg";
    ASSERT_EQ(runCommand("ffmpeg -v error -y -f lavfi -i color=c=orange:s=300x300 -frames:v 1 " + shellQuote(art.string()))
                  .status,
              0);
    for (const auto& [album, song] : {std::pair{"Album", "01 Begin.m4a"}, {"Album", "02 Verder.m4a"},
                                      {"Losse nummers", "Zomer.m4a"}}) {
        fs::create_directories(music / album);
        const fs::path file = music / album / song;
        ASSERT_EQ(runCommand("ffmpeg -v error -y -f lavfi -i sine=f=330:d=1 -i " + shellQuote(art.string()) +
                             " -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic -metadata title=" +
                             shellQuote(fs::path(song).stem().string()) + " -metadata album=" + shellQuote(album) + " " +
                             shellQuote(file.string()))
                      .status,
                  0);
    }
    const auto music = digests(this->music / "Album");
    const auto singles = digests(this->music / "Losse nummers");
    makeLibrary(this->music, 2, false);
    const auto ownCovered = [&](const fs::path& root, const std::vector<std::string>& names) {
        return [root, names] {
            for (const auto& name : names)
                if (!RecordingMeta::read(root / name).coverKey) return false;
            return true;
        };
    };
    const auto untouched = [&](const fs::path& root) {
        EXPECT_EQ(digests(root / "Album"), music);
        EXPECT_EQ(digests(root / "Losse nummers"), singles);
    };

    // A launch and its cover pass: the recordings get their covers, the music nothing.
    const fs::path state = dir / "state.json";
    pid_t pid = start(state, dir / "app.log");
    ASSERT_TRUE(test::waitUntil(ownCovered(this->music, {"Opname 0", "Opname 1"}))) << test::readFile(dir / "app.log");
    test::waitForStateFile(state, [](const nlohmann::json& state) {
        return launchFinished(state) && !state["library"].value("coverPassRunning", true);
    }, dir / "app.log");
    ::kill(pid, SIGTERM);
    ASSERT_EQ(waitForExit(pid), 0);
    untouched(this->music);

    // A rename of a recording, and sync switched on with its move of the library.
    const auto renamed = runCommand(test::inAppRig(dir.path(), shellQuote(test::devtoolPath().string()) + " rename " +
                                                                  shellQuote((this->music / "Opname 0").string()) + " Weekstart"));
    ASSERT_EQ(renamed.status, 0) << renamed.output;
    const fs::path syncFolder = dir / "Sync";
    fs::create_directories(syncFolder);
    {
        Preferences shared(home / ".config" / "Tovik" / "com.harloven.tovik.shared.json");
        shared.setString(PreferenceKey::syncFolder, syncFolder.string());
    }
    const auto switched = runCommand(test::inAppRig(
        dir.path(), shellQuote(test::devtoolPath().string()) + " sync on --answer Verplaats"));
    ASSERT_EQ(switched.status, 0) << switched.output;
    const auto report = nlohmann::json::parse(switched.output);
    EXPECT_EQ(report["syncOn"], true) << report.dump();
    EXPECT_TRUE(fs::exists(syncFolder / "Weekstart")) << report.dump();
    untouched(this->music);

    // The next launch, over the sync folder now, with a cover pass of its own; the music stays.
    fs::remove(state);
    pid = start(state, dir / "app.log");
    test::waitForStateFile(state, [](const nlohmann::json& state) {
        return launchFinished(state) && state["library"].value("loaded", false) &&
               !state["library"].value("coverPassRunning", true);
    }, dir / "app.log");
    ::kill(pid, SIGTERM);
    ASSERT_EQ(waitForExit(pid), 0);
    untouched(this->music);
    for (const char* album : {"Album", "Losse nummers"})
        EXPECT_FALSE(fs::exists(this->music / album / sidecarFileName)) << album;
    // Nor does a launch take the music for recordings whose sidecar it must complete.
    EXPECT_EQ(test::readFile(dir / "app.log").find("was not completed"), std::string::npos) << test::readFile(dir / "app.log");
}

}  // namespace
}  // namespace tovik
