// Cover pictures in real .m4a files (spoken Dutch made with espeak-ng, encoded by FFmpeg): what
// ends up in the file, the key in the sidecar, when a cover is made again, and the faults a
// folder can hold: a failing copy, a sidecar that cannot be rewritten, a key that names a path.
#include "app/covers/CoverEmbedding.h"
#include "app/drawing/CoverArt.h"
#include "app/files/RecordingSidecar.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QEventLoop>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <functional>

namespace fs = std::filesystem;

namespace tovik {
namespace {

using test::runCommand;
using test::shellQuote;

// Twelve seconds of speech, made once for all tests.
const fs::path& speechM4A() {
    static test::TempDir* dir = new test::TempDir();
    static const fs::path file = [] {
        const fs::path wav = *dir / "speech.wav";
        const fs::path m4a = *dir / "speech.m4a";
        const auto made = runCommand("espeak-ng -v nl -w " + shellQuote(wav.string()) +
                                     " 'Goedemorgen. Dit is het overleg over de planning van volgende week.' && "
                                     "ffmpeg -v error -y -i " + shellQuote(wav.string()) +
                                     " -af apad -t 12 -ac 2 -ar 48000 -c:a aac -b:a 96k " + shellQuote(m4a.string()));
        EXPECT_EQ(made.status, 0);
        return m4a;
    }();
    return file;
}

struct Probe {
    std::string title;
    int pictures = 0;
    std::string pictureCodec;
    int width = 0;
    int height = 0;
    double duration = 0;
};

Probe probe(const fs::path& file) {
    const auto result = runCommand("ffprobe -v error -print_format json -show_format -show_streams " +
                                   shellQuote(file.string()));
    EXPECT_EQ(result.status, 0);
    const nlohmann::json info = nlohmann::json::parse(result.output);
    Probe found;
    found.duration = std::stod(info["format"]["duration"].get<std::string>());
    if (info["format"].contains("tags") && info["format"]["tags"].contains("title"))
        found.title = info["format"]["tags"]["title"];
    for (const auto& stream : info["streams"]) {
        if (stream["codec_type"] != "video") continue;
        ++found.pictures;
        found.pictureCodec = stream["codec_name"];
        found.width = stream["width"];
        found.height = stream["height"];
        EXPECT_EQ(stream["disposition"]["attached_pic"], 1);
    }
    return found;
}

std::string audioPackets(const fs::path& file) {
    const auto result =
        runCommand("ffmpeg -v error -i " + shellQuote(file.string()) + " -map 0:a -c copy -f framemd5 -");
    EXPECT_EQ(result.status, 0);
    return result.output;
}

std::vector<std::string> hiddenNames(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CoverArtTests : public ::testing::Test {
protected:
    void SetUp() override { test::offscreenApplication(); }

    // One of the program's recordings, with the spoken audio as "<title>.m4a" and its sidecar.
    fs::path recording(const std::string& title,
                       const std::string& sidecar = R"({"created":"2026-03-02T10:00:00Z","markers":[]})") {
        const fs::path folder = dir / title;
        fs::create_directories(folder);
        fs::copy_file(speechM4A(), folder / (title + ".m4a"));
        test::writeFile(folder / sidecarFileName, sidecar);
        return folder;
    }

    void embed(CoverEmbedding& embedding, const fs::path& folder, bool refresh) {
        QEventLoop loop;
        bool ended = false;
        embedding.embedCover(folder, refresh, [&] {
            ended = true;
            loop.quit();
        });
        if (!ended) loop.exec();
    }
    void embed(const fs::path& folder, bool refresh) { embed(embedding, folder, refresh); }

    static std::optional<std::string> storedKey(const fs::path& folder) {
        return RecordingMeta::read(folder).coverKey;
    }

    // Inode and modification time: a replaced audio file has another.
    static std::pair<ino_t, timespec> identity(const fs::path& file) {
        struct stat info {};
        ::stat(file.c_str(), &info);
        return {info.st_ino, info.st_mtim};
    }

    test::TempDir dir;
    CoverEmbedding embedding;
};

TEST(CoverKeyTests, KeyCoversTitleWholeSecondsAndColour) {
    struct Case {
        const char* title;
        double duration;
        TapeColor color;
        const char* key;
    };
    for (const Case& c : {Case{"Overleg", 1800.4, TapeColor::blue, "357rz87kr53t3"},
                          Case{"Overleg", 1799.6, TapeColor::blue, "357rz87kr53t3"},
                          Case{"Overleg", 1800, TapeColor::red, "3mmxhhlyc8wxj"},
                          Case{"Overleg", 1800.5, TapeColor::red, "3shf93d44otdg"},
                          Case{"Overleg", 1800, TapeColor::orange, "2hh291y3getnx"},
                          Case{"Overleg", NAN, TapeColor::red, "13gctlk3uzbjk"}}) {
        EXPECT_EQ(coverKey(c.title, c.duration, c.color), c.key) << c.duration;
    }
}

TEST_F(CoverArtTests, EmbedsThePictureAndTitleAndKeepsTheAudioPackets) {
    const fs::path folder = recording("Overleg");
    const fs::path audio = folder / "Overleg.m4a";
    const std::string packets = audioPackets(audio);
    embed(folder, true);

    const Probe found = probe(audio);
    EXPECT_EQ(found.title, "Overleg");
    EXPECT_EQ(found.pictures, 1);
    EXPECT_EQ(found.pictureCodec, "mjpeg");
    EXPECT_EQ(found.width, 1024);
    EXPECT_EQ(found.height, 1024);
    EXPECT_EQ(audioPackets(audio), packets);

    const std::string key = coverKey("Overleg", found.duration, TapeColor::red);
    const RecordingMeta meta = RecordingMeta::read(folder);
    EXPECT_EQ(meta.coverKey, key);
    EXPECT_EQ(meta.created, test::utc(2026, 3, 2, 10, 0));
    EXPECT_EQ(coverImageURL(folder), folder / (".cover-" + key + ".jpg"));
    EXPECT_EQ(hiddenNames(folder, ".embedding-"), std::vector<std::string>{});

    // Embedding again into a file that has a picture replaces it rather than adding a second.
    CoverEmbedding restarted;
    test::writeFile(folder / sidecarFileName, R"({"created":"2026-03-02T10:00:00Z","markers":[],"color":"navy"})");
    embed(restarted, folder, true);
    EXPECT_EQ(probe(audio).pictures, 1);
    EXPECT_EQ(audioPackets(audio), packets);
}

TEST_F(CoverArtTests, RenameOrColourMakesANewCoverAndTheSameKeyLeavesEverythingAlone) {
    const fs::path first = recording("Overleg");
    embed(first, true);
    const std::string oldKey = *storedKey(first);

    const fs::path renamed = dir / "Weekstart";
    fs::rename(first, renamed);
    fs::rename(renamed / "Overleg.m4a", renamed / "Weekstart.m4a");
    embed(renamed, true);
    const std::string renamedKey = *storedKey(renamed);
    EXPECT_NE(renamedKey, oldKey);
    EXPECT_EQ(hiddenNames(renamed, ".cover-"), std::vector<std::string>{".cover-" + renamedKey + ".jpg"});
    EXPECT_EQ(probe(renamed / "Weekstart.m4a").title, "Weekstart");

    // Nothing changed: the audio file is not touched.
    const auto before = identity(renamed / "Weekstart.m4a");
    embed(renamed, true);
    EXPECT_EQ(identity(renamed / "Weekstart.m4a").first, before.first);
    EXPECT_EQ(identity(renamed / "Weekstart.m4a").second.tv_nsec, before.second.tv_nsec);

    // A colour set elsewhere (another computer): without refresh the cover stays as it is.
    nlohmann::json sidecar = nlohmann::json::parse(test::readFile(renamed / sidecarFileName));
    sidecar["color"] = "orange";
    test::writeFile(renamed / sidecarFileName, sidecar.dump());
    embed(renamed, false);
    EXPECT_EQ(storedKey(renamed), renamedKey);
    embed(renamed, true);
    EXPECT_NE(storedKey(renamed), renamedKey);
    EXPECT_EQ(hiddenNames(renamed, ".cover-"), std::vector<std::string>{".cover-" + *storedKey(renamed) + ".jpg"});
}

TEST_F(CoverArtTests, AudioWithoutTheProgramsSidecarIsNeverWritten) {
    // Someone's song with its own art and tags, in a folder the program did not make: asked with
    // refresh or without, nothing in the folder changes and nothing is added.
    const fs::path folder = dir / "Album";
    fs::create_directories(folder);
    const fs::path song = folder / "01 Begin.m4a";
    fs::copy_file(speechM4A(), song);
    const std::string bytes = test::readFile(song);
    for (bool refresh : {false, true}) {
        embed(folder, refresh);
        EXPECT_EQ(test::readFile(song), bytes);
        EXPECT_EQ(hiddenNames(folder, "."), std::vector<std::string>{});
    }
    // A sidecar that is a link to one elsewhere does not make the folder the program's.
    const fs::path elsewhere = dir / "elsewhere.json";
    test::writeFile(elsewhere, R"({"created":"2026-03-02T10:00:00Z","markers":[]})");
    fs::create_symlink(elsewhere, folder / sidecarFileName);
    embed(folder, true);
    EXPECT_EQ(test::readFile(song), bytes);
    EXPECT_EQ(test::readFile(elsewhere), R"({"created":"2026-03-02T10:00:00Z","markers":[]})");
}

// Which audio is the program's is what its sidecar says since it recorded or imported it, not
// that a sidecar is there: one that a colour edit began, one that says so, one from an earlier
// version beside a song not named after its folder, all leave the song byte for byte.
TEST_F(CoverArtTests, ASidecarThatAnEditMadeOrThatSaysSoNeverMakesTheAudioTheProgramsOwn) {
    const std::string legacy = R"({"created":"2026-03-02T10:00:00Z","markers":[],"color":"blue"})";
    struct Case {
        const char* folder;
        const char* audio;
        std::function<void(const fs::path&)> sidecar;
        bool ours;
    };
    const auto written = [](const std::string& text) { return [text](const fs::path& f) { test::writeFile(f / sidecarFileName, text); }; };
    const std::vector<Case> cases = {
        {"Album", "song.m4a", [](const fs::path& f) { ASSERT_TRUE(writeSidecarColor(f, "blue", test::utc(2026, 3, 2, 10, 0))); }, false},
        {"Kleur", "Kleur.m4a", [](const fs::path& f) { ASSERT_TRUE(writeSidecarColor(f, "blue", test::utc(2026, 3, 2, 10, 0))); }, false},
        {"Oud album", "song.m4a", written(legacy), false},
        {"Gezegd", "Gezegd.m4a", written(R"({"created":"2026-03-02T10:00:00Z","markers":[],"ownAudio":false})"), false},
        {"Vreemd", "Vreemd.m4a", written(R"({"created":"2026-03-02T10:00:00Z","markers":[],"ownAudio":"ja"})"), false},
        // An earlier version's recording, named after its folder, and one the program marked.
        {"Overleg", "Overleg.m4a", written(legacy), true},
        {"Geimporteerd", "interview.m4a", written(R"({"created":"2026-03-02T10:00:00Z","markers":[],"ownAudio":true})"), true},
    };
    for (const Case& c : cases) {
        const fs::path folder = dir / c.folder;
        fs::create_directories(folder);
        fs::copy_file(speechM4A(), folder / c.audio);
        c.sidecar(folder);
        const std::string bytes = test::readFile(folder / c.audio);
        embed(folder, true);
        EXPECT_EQ(isOwnRecordingFolder(folder), c.ours) << c.folder;
        EXPECT_EQ(test::readFile(folder / c.audio) != bytes, c.ours) << c.folder;
        EXPECT_EQ(hiddenNames(folder, ".cover-").empty(), !c.ours) << c.folder;
    }
    EXPECT_EQ(RecordingMeta::read(dir / "Album").ownAudio, false) << "the edit's sidecar says so";
}

TEST_F(CoverArtTests, CaptureFilesImportsAndUnknownLengthsGetNoCover) {
    const fs::path capture = dir / "Opname";
    test::writeFileInNewFolders(capture / "Opname.caf", "caff");
    embed(capture, true);
    EXPECT_FALSE(fs::exists(capture / sidecarFileName));

    const fs::path imported = dir / "Import";
    fs::create_directories(imported);
    ASSERT_EQ(runCommand("ffmpeg -v error -i " + shellQuote(speechM4A().string()) + " " +
                         shellQuote((imported / "Import.mp3").string()))
                  .status,
              0);
    embed(imported, true);
    EXPECT_FALSE(fs::exists(imported / sidecarFileName));
    EXPECT_EQ(probe(imported / "Import.mp3").pictures, 0);

    // Audio that cannot be measured and no other length: the stored key is removed, nothing else.
    const fs::path unknown = dir / "Onbekend";
    test::writeFileInNewFolders(unknown / "Onbekend.m4a", "not audio");
    test::writeFile(unknown / ".cover-abc.jpg", "old picture");
    test::writeFile(unknown / sidecarFileName, R"({"created":"2026-03-02T10:00:00Z","markers":[],"coverKey":"abc"})");
    embed(unknown, false);
    EXPECT_EQ(storedKey(unknown), "abc");
    embed(unknown, true);
    EXPECT_EQ(storedKey(unknown), std::nullopt);
    EXPECT_TRUE(fs::exists(unknown / ".cover-abc.jpg"));
    EXPECT_EQ(test::readFile(unknown / "Onbekend.m4a"), "not audio");
}

TEST_F(CoverArtTests, AFailedCopyLeavesTheOriginalAndIsNotRetriedInTheSameRun) {
    // The sidecar knows the length; the audio is no .m4a FFmpeg can read.
    const fs::path folder = dir / "Kapot";
    test::writeFileInNewFolders(folder / "Kapot.m4a", "broken audio");
    test::writeFile(folder / sidecarFileName, R"({"created":"2026-03-02T10:00:00Z","markers":[],"duration":12})");
    embed(folder, true);
    EXPECT_EQ(test::readFile(folder / "Kapot.m4a"), "broken audio");
    EXPECT_EQ(hiddenNames(folder, ".embedding-"), std::vector<std::string>{});
    EXPECT_EQ(hiddenNames(folder, ".cover-"), std::vector<std::string>{});
    EXPECT_EQ(storedKey(folder), std::nullopt);

    // Repaired with audio of the same whole length: the same key is not begun again in this run…
    fs::copy_file(speechM4A(), folder / "Kapot.m4a", fs::copy_options::overwrite_existing);
    ASSERT_EQ(std::lround(probe(folder / "Kapot.m4a").duration), 12);
    embed(folder, true);
    EXPECT_EQ(storedKey(folder), std::nullopt);
    EXPECT_EQ(probe(folder / "Kapot.m4a").pictures, 0);
    // …but after a restart it is.
    CoverEmbedding restarted;
    embed(restarted, folder, false);
    EXPECT_EQ(storedKey(folder), coverKey("Kapot", 12, TapeColor::red));
    EXPECT_EQ(probe(folder / "Kapot.m4a").pictures, 1);
}

TEST_F(CoverArtTests, OldCoverStaysWhileTheSidecarCannotNameTheNewOne) {
    // A sidecar that reads but cannot be rewritten (a key given twice): the new key is not stored,
    // so the cover the sidecar names must stay.
    const fs::path folder = recording(
        "Overleg", R"({"created":"2026-03-02T10:00:00Z","markers":[],"coverKey":"old","peer":1,"peer":2})");
    test::writeFile(folder / ".cover-old.jpg", "old picture");
    embed(folder, true);
    EXPECT_EQ(hiddenNames(folder, ".cover-"), std::vector<std::string>{".cover-old.jpg"});
    EXPECT_EQ(coverImageURL(folder), folder / ".cover-old.jpg");
    EXPECT_EQ(hiddenNames(folder, ".embedding-"), std::vector<std::string>{});
}

TEST_F(CoverArtTests, AKeyThatIsNoPlainNameCountsAsNone) {
    // A sync peer's sidecar names "../evil": the path it builds leaves the cover's name.
    const fs::path folder = recording("Overleg", R"({"created":"2026-03-02T10:00:00Z","markers":[],"coverKey":"../evil"})");
    test::writeFileInNewFolders(folder / ".cover-.." / "evil.jpg", "someone else's file");
    EXPECT_EQ(coverImageURL(folder), std::nullopt);
    EXPECT_EQ(usableCoverKey("a/b"), std::nullopt);
    EXPECT_EQ(usableCoverKey(""), std::nullopt);
    EXPECT_EQ(usableCoverKey("3mmx_hh-l"), "3mmx_hh-l");
    // Read as no key, it is replaced by the recording's own.
    embed(folder, false);
    EXPECT_EQ(storedKey(folder), coverKey("Overleg", probe(folder / "Overleg.m4a").duration, TapeColor::red));
    EXPECT_TRUE(fs::exists(folder / ".cover-.." / "evil.jpg"));
}

TEST_F(CoverArtTests, ASecondRequestForAFolderBeingEmbeddedReturnsAtOnce) {
    const fs::path folder = recording("Overleg");
    QEventLoop loop;
    std::vector<int> ended;
    embedding.embedCover(folder, true, [&] {
        ended.push_back(1);
        loop.quit();
    });
    EXPECT_TRUE(embedding.isEmbedding(folder));
    embedding.embedCover(folder, true, [&] { ended.push_back(2); });
    EXPECT_EQ(ended, std::vector<int>{2});
    loop.exec();
    EXPECT_EQ(ended, (std::vector<int>{2, 1}));
    EXPECT_FALSE(embedding.isEmbedding(folder));
}

}  // namespace
}  // namespace tovik
