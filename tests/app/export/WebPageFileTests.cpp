#include "app/export/ShareCopies.h"
#include "app/export/Summaries.h"
#include "app/export/WebExport.h"
#include "app/export/WebPageFile.h"
#include "app/files/HandedOnFiles.h"
#include "app/strings/StringTable.h"
#include "speech/runtime/audio/AudioFileReader.h"
#include "tests/app/export/ExportFixtures.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

using namespace tovik;
using tovik::test::readFile;
using tovik::test::runCommand;
using tovik::test::shellQuote;
using tovik::test::makeToneAudio;
using tovik::test::TempDir;
using tovik::test::writeFile;
namespace fs = std::filesystem;

namespace {

void writeTranscript(const fs::path& file, const std::string& audioName) {
    nlohmann::json transcript = {
        {"title", "Overleg"}, {"duration", 3.0}, {"mode", "tekst"}, {"models", {{"sayo", "v1"}}},
        {"segments", {{{"speaker", ""}, {"words", {{{"text", "Hallo."}, {"start", 0.5}, {"end", 0.9}}}}}}},
    };
    transcript["audio"] = audioName;
    writeFile(file, transcript.dump());
}

struct EmbeddedAudio {
    std::string mimeType;
    std::string bytes;
};

std::optional<EmbeddedAudio> embeddedAudio(const std::string& page) {
    const std::string opening = "<audio id=\"audio\" controls preload=\"metadata\" src=\"data:";
    const size_t start = page.find(opening);
    if (start == std::string::npos) return std::nullopt;
    const size_t type = start + opening.size();
    const size_t separator = page.find(";base64,", type);
    const size_t end = page.find('"', type);
    if (separator == std::string::npos || end == std::string::npos || end < separator) return std::nullopt;
    const std::string base64 = page.substr(separator + 8, end - separator - 8);
    return EmbeddedAudio{page.substr(type, separator - type),
                         QByteArray::fromBase64(QByteArray::fromStdString(base64)).toStdString()};
}

std::vector<std::string> itemsStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

// Every test gets its own private temporary folder and no logo.
class WebPageFile : public ::testing::Test {
protected:
    TempDir runtime;
    TempDir library;
    tovik::test::ScopedEnvironment runtimeDir{"XDG_RUNTIME_DIR", runtime.path().string()};
    tovik::test::ScopedEnvironment resources{"TOVIK_RESOURCES", (runtime / "no-resources").string()};
    fs::path temp() const { return runtime / "tovik"; }
    fs::path folder() const { return library / "Overleg"; }
};

}  // namespace

TEST_F(WebPageFile, FullPageCarriesTheFileByteForByte) {
    fs::create_directories(folder());
    makeToneAudio(folder() / "Overleg.m4a", 3);
    writeTranscript(folder() / "2024-05-01_14-30.json", "Overleg.m4a");
    const fs::path page = makeWebPageFile(folder() / "2024-05-01_14-30.json", false);

    EXPECT_EQ(page.filename(), "2024-05-01_14-30.html");
    EXPECT_EQ(page.parent_path().parent_path(), temp());
    EXPECT_TRUE(page.parent_path().filename().string().starts_with("Tovik-share-"));
    EXPECT_EQ(std::distance(fs::directory_iterator(page.parent_path()), fs::directory_iterator()), 1);
    const auto audio = embeddedAudio(readFile(page));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->mimeType, "audio/mp4");
    EXPECT_TRUE(audio->bytes == readFile(folder() / "Overleg.m4a"));
    // The page streamed into the file is the page built in memory.
    const fs::path json = folder() / "2024-05-01_14-30.json";
    const std::string base64 = QByteArray::fromStdString(audio->bytes).toBase64().toStdString();
    EXPECT_TRUE(readFile(page) == WebExport::audioPageHTML(readTranscript(json).withMarkers(json), summariesOfRecording(json),
                                                           base64, "audio/mp4", std::nullopt, preferredLocale()));

    // A second export gets a folder of its own.
    EXPECT_NE(makeWebPageFile(folder() / "2024-05-01_14-30.json", false).parent_path(), page.parent_path());
}

TEST_F(WebPageFile, WhichAudioThePageTakes) {
    fs::create_directories(folder());
    makeToneAudio(folder() / "Overleg.m4a", 1);
    const std::string folderAudio = readFile(folder() / "Overleg.m4a");
    writeFile(folder() / "x.a\"onerror=\"alert(1)", folderAudio);
    fs::create_directories(folder() / "Map.m4a");
    // The named file when it is a regular audio file beside the transcript, else the folder's audio.
    const std::pair<const char*, bool> names[] = {
        {"Weg.m4a", true}, {"x.a\"onerror=\"alert(1)", true}, {"", true}, {".", true}, {"..", true},
        {"Map.m4a", true}, {"../Overleg/Overleg.m4a", true},
    };
    for (const auto& [name, embedsFolderAudio] : names) {
        writeTranscript(folder() / "Overleg.json", name);
        const std::string page = readFile(makeWebPageFile(folder() / "Overleg.json", false));
        const auto audio = embeddedAudio(page);
        ASSERT_TRUE(audio) << name;
        EXPECT_EQ(audio->mimeType, "audio/mp4") << name;
        EXPECT_TRUE(audio->bytes == folderAudio) << name;
        EXPECT_EQ(page.find("onerror"), std::string::npos) << name;
    }

    // Without any audio file the page has no player and the export succeeds.
    fs::remove(folder() / "Overleg.m4a");
    fs::remove(folder() / "Map.m4a");
    writeTranscript(folder() / "Overleg.json", "x.a\"onerror=\"alert(1)");
    const std::string bare = readFile(makeWebPageFile(folder() / "Overleg.json", false));
    EXPECT_EQ(bare.find("<audio"), std::string::npos);
    EXPECT_EQ(bare.find("onerror"), std::string::npos);
}

TEST_F(WebPageFile, MimeTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"m4a", "audio/mp4"}, {"MP4", "audio/mp4"}, {"m4b", "audio/mp4"}, {"aac", "audio/mp4"}, {"MP3", "audio/mpeg"},
        {"wav", "audio/wav"}, {"aifc", "audio/aiff"}, {"flac", "audio/flac"}, {"ogg", "audio/ogg"}, {"", "audio/"},
    };
    for (const auto& [extension, type] : cases) EXPECT_EQ(audioMIMEType(extension), type) << extension;
}

TEST_F(WebPageFile, CompactAudioIsMonoAacAtHalfRate) {
    fs::create_directories(folder());
    // Sound on the left channel only: the mean of the two channels has half its amplitude.
    makeToneAudio(folder() / "Overleg.m4a", 60, "sine=frequency=440", "anullsrc=channel_layout=mono");
    writeTranscript(folder() / "Overleg.json", "Overleg.m4a");
    const fs::path page = makeWebPageFile(folder() / "Overleg.json", true);
    const auto audio = embeddedAudio(readFile(page));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->mimeType, "audio/mp4");
    const fs::path copy = library / "compact.m4a";
    writeFile(copy, audio->bytes);

    const auto probe = runCommand("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,bit_rate "
                                  "-of json " + shellQuote(copy.string()));
    ASSERT_EQ(probe.status, 0);
    const auto stream = nlohmann::json::parse(probe.output)["streams"][0];
    EXPECT_EQ(stream["codec_name"], "aac");
    EXPECT_EQ(stream["channels"], 1);
    EXPECT_EQ(stream["sample_rate"], "22050");
    const double bitRate = std::stod(stream["bit_rate"].get<std::string>());
    EXPECT_GE(bitRate, 28000);
    EXPECT_LE(bitRate, 36000);

    ffmpeg::AudioFileReader reader(copy);
    ffmpeg::Channels samples;
    while (reader.read(samples, 1 << 16) > 0) {}
    double energy = 0;
    for (float sample : samples.at(0)) energy += double(sample) * sample;
    const double rms = std::sqrt(energy / double(samples.at(0).size()));
    const double seconds = double(samples.at(0).size()) / reader.sampleRate();
    EXPECT_NEAR(seconds, 60, 0.1);
    // The tone's amplitude is 1/8 (RMS 0.088): the mean halves it, FFmpeg's own down-mix would
    // give 0.0625.
    EXPECT_NEAR(rms, 0.0442, 0.005);

    EXPECT_TRUE(itemsStartingWith(temp(), "compact-").empty());
}

TEST_F(WebPageFile, FailedCompactConversionLeavesNothing) {
    fs::create_directories(folder());
    writeFile(folder() / "Overleg.m4a", std::string(4096, '\x17'));
    writeTranscript(folder() / "Overleg.json", "Overleg.m4a");
    EXPECT_ANY_THROW(makeWebPageFile(folder() / "Overleg.json", true));
    fs::create_directories(temp());
    EXPECT_TRUE(itemsStartingWith(temp(), "compact-").empty());
    EXPECT_TRUE(itemsStartingWith(temp(), "Tovik-share-").empty());

    // An unreadable transcript fails before anything is made.
    writeFile(folder() / "Kapot.json", "{");
    EXPECT_ANY_THROW(makeWebPageFile(folder() / "Kapot.json", false));
    EXPECT_TRUE(itemsStartingWith(temp(), "Tovik-share-").empty());
}

TEST_F(WebPageFile, ExportRemovesShareFoldersOlderThanADay) {
    fs::create_directories(folder());
    writeTranscript(folder() / "Overleg.json", "");
    const auto now = fs::file_time_type::clock::now();
    for (const auto& [name, age] : {std::pair{"Tovik-share-OLD", std::chrono::hours(48)},
                                    std::pair{"Tovik-share-RECENT", std::chrono::hours(1)}}) {
        fs::create_directories(temp() / name);
        writeFile(temp() / name / "Oud.html", "x");
        fs::last_write_time(temp() / name, now - age);
    }
    makeWebPageFile(folder() / "Overleg.json", false);
    EXPECT_FALSE(fs::exists(temp() / "Tovik-share-OLD"));
    EXPECT_TRUE(fs::exists(temp() / "Tovik-share-RECENT"));
}

TEST_F(WebPageFile, LogoFromTheResourcesFolder) {
    EXPECT_FALSE(logoImageURL());
    tovik::test::ScopedEnvironment withLogo("TOVIK_RESOURCES",
                                            (tovik::test::sourceDir() / "tests/app/export/resources").string());
    ASSERT_TRUE(logoImageURL());
    fs::create_directories(folder());
    writeTranscript(folder() / "Overleg.json", "");
    const std::string page = readFile(makeWebPageFile(folder() / "Overleg.json", false));
    const std::string logo = QByteArray::fromStdString(readFile(*logoImageURL())).toBase64().toStdString();
    EXPECT_NE(page.find("<img class=\"logo\" alt=\"Tovik\" src=\"data:image/png;base64," + logo + "\">"),
              std::string::npos);
}

// A sync peer can plant a link where the audio belongs: the page would carry the file it points
// to to everyone the page is sent to.
TEST_F(WebPageFile, AudioThatIsALinkOrNoAudioIsRefused) {
    const std::string secret = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n";
    const fs::path outside = library / "home" / ".ssh" / "id_ed25519";
    tovik::test::writeFileInNewFolders(outside, secret);
    const fs::path outsideAudio = library / "elders.m4a";
    makeToneAudio(outsideAudio, 1);
    fs::create_directories(folder());
    writeTranscript(folder() / "Overleg.json", "Overleg.m4a");

    struct Case {
        const char* what;
        std::function<void()> plant;
        HandedOnFileError::Kind kind;
    };
    const Case cases[] = {
        {"link to a secret", [&] { fs::create_symlink("../home/.ssh/id_ed25519", folder() / "Overleg.m4a"); },
         HandedOnFileError::Kind::notOwnFile},
        {"link to audio elsewhere", [&] { fs::create_symlink(outsideAudio, folder() / "Overleg.m4a"); },
         HandedOnFileError::Kind::notOwnFile},
        {"secret under an audio name", [&] { writeFile(folder() / "Overleg.m4a", secret); },
         HandedOnFileError::Kind::notAudio},
    };
    for (const auto& c : cases) {
        fs::remove(folder() / "Overleg.m4a");
        c.plant();
        for (bool compact : {false, true}) {
            try {
                makeWebPageFile(folder() / "Overleg.json", compact);
                ADD_FAILURE() << c.what << " made a page";
            } catch (const HandedOnFileError& refused) {
                EXPECT_EQ(refused.kind(), c.kind) << c.what;
                EXPECT_NE(refused.message().find("Overleg.m4a"), std::string::npos) << refused.message();
            }
        }
        // The share copy of the audio refuses it the same way.
        EXPECT_THROW(makeShareCopies({folder() / "Overleg.m4a"}), HandedOnFileError) << c.what;
    }
    // A summary or a transcript in the link's place is no text of the recording either.
    fs::remove(folder() / "Overleg.m4a");
    makeToneAudio(folder() / "Overleg.m4a", 1);
    writeFile(library / "elders.md", "# Samenvatting\n---\n" + secret);
    fs::create_symlink(library / "elders.md", folder() / "Overleg Samenvatting Geheim.md");
    const std::string page = readFile(makeWebPageFile(folder() / "Overleg.json", false));
    EXPECT_EQ(page.find("Geheim"), std::string::npos);
    EXPECT_EQ(page.find("OPENSSH"), std::string::npos);
    fs::remove_all(temp());
    writeTranscript(library / "Ander.json", "Overleg.m4a");
    fs::create_symlink(library / "Ander.json", folder() / "Ander.json");
    EXPECT_THROW(makeWebPageFile(folder() / "Ander.json", false), HandedOnFileError);

    // Nothing that was made carries the secret.
    fs::create_directories(temp());
    for (const auto& entry : fs::recursive_directory_iterator(temp())) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = readFile(entry.path());
        EXPECT_EQ(bytes.find("OPENSSH"), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find(QByteArray::fromStdString(secret).toBase64().toStdString().substr(0, 24)), std::string::npos)
            << entry.path();
    }
    EXPECT_TRUE(itemsStartingWith(temp(), "Tovik-share-").empty());
}
