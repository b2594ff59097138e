#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"
#include "app/library/ContainerHeaders.h"
#include "app/library/DaySections.h"
#include "app/library/Recording.h"
#include "app/library/RecordingDurations.h"
#include "app/library/RecordingRename.h"
#include "app/transcripts/Transcript.h"
#include "speech/runtime/audio/AudioFileReader.h"
#include "tests/support/TestSupport.h"

#include <QString>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace tovik {
namespace {

using test::utc;

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A tone of `seconds` encoded by FFmpeg with the given options; true when it was made.
bool makeTone(const fs::path& file, double seconds, const std::string& encoding) {
    return test::runCommand("ffmpeg -v error -y -f lavfi -i sine=d=" + std::to_string(seconds) + " " + encoding + " " +
                            test::shellQuote(file.string()))
               .status == 0;
}

void makeAudio(const fs::path& file, double seconds) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(makeTone(file, seconds, "-ac 2 -ar 48000"));
}

// A sync service's view of files: those listed are kept by it, in the given state.
class FakeSync : public DownloadStatusProvider {
public:
    std::map<fs::path, ItemDownloadState> states;
    std::optional<ItemDownloadState> state(const fs::path& file) const override {
        auto found = states.find(file);
        if (found == states.end()) return ItemDownloadState{};
        return found->second;
    }
    void startDownloading(const fs::path&) const override {}
};

TEST(Recording, AudioFileIsTheOneNamedAfterTheFolderElseTheFirstByName) {
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"Talk.mp3", "a.m4a"}, "Talk.mp3"},
        {{"b.wav", "a.m4a"}, "a.m4a"},
        {{"Talk.M4A"}, "Talk.M4A"},
        {{"Talk.converting.m4a", ".embedding-1.m4a", "Talk.caf", "notes.txt"}, std::nullopt},
        {{"Talk.caf", "z.flac"}, "z.flac"},
    };
    for (const Case& c : cases) {
        test::TempDir root;
        for (const auto& file : c.files) test::writeFileInNewFolders(root / "Talk" / file);
        const auto found = audioFile(root / "Talk");
        EXPECT_EQ(found ? std::optional(found->filename().string()) : std::nullopt, c.expected) << c.files[0];
    }
    test::TempDir root;
    test::writeFileInNewFolders(root / "Opname 3 jun 10.15" / "Opname 3 jun 10.15.m4a");
    test::writeFileInNewFolders(root / "Opname 3 jun 10.15" / "A.m4a");
    EXPECT_EQ(audioFile(root / "Opname 3 jun 10.15"), root / "Opname 3 jun 10.15" / "Opname 3 jun 10.15.m4a");
}

TEST(Recording, LoadFillsEveryFieldAndRefusesFoldersWithoutAudioOrTranscript) {
    test::TempDir root;
    test::writeFileInNewFolders(root / "Busy" / "Busy.caf");
    EXPECT_FALSE(Recording::load(root / "Busy"));

    const fs::path folder = root / "Talk";
    test::writeFileInNewFolders(folder / "Talk.json", R"({"duration": 42.5, "segments": []})");
    auto recording = Recording::load(folder);
    ASSERT_TRUE(recording);
    EXPECT_FALSE(recording->audio);
    EXPECT_EQ(recording->transcript, folder / "Talk.json");
    EXPECT_EQ(recording->duration, 42.5);
    EXPECT_EQ(recording->color, TapeColor::red);
    EXPECT_TRUE(recording->markers.empty());

    RecordingMeta meta;
    meta.created = floor<seconds>(utc(2024, 5, 1, 8, 30));
    meta.markers = {1.25, 3.0};
    meta.color = "purple";
    meta.write(folder);
    recording = Recording::load(folder);
    EXPECT_EQ(recording->date, utc(2024, 5, 1, 8, 30));
    EXPECT_EQ(recording->color, TapeColor::purple);
    EXPECT_EQ(recording->markers, (std::vector<double>{1.25, 3.0}));
    meta.color = "pink";
    meta.write(folder);
    auto other = Recording::load(folder);
    EXPECT_EQ(other->color, TapeColor::red);
    other->markers[1] = 3.1;
    EXPECT_NE(*other, *Recording::load(folder));
}

TEST(RecordingDuration, LocalAudioWinsThenTheSidecarThenTheTranscript) {
    test::TempDir root;
    const fs::path audio = root / "Talk" / "Talk.m4a";
    makeAudio(audio, 1.234);
    const fs::path transcript = root / "Talk" / "Talk.json";
    test::writeFileInNewFolders(transcript, R"({"duration": 7.5, "segments": []})");
    RecordingMeta meta;
    meta.duration = 12.0;

    // The encoder's priming and padding are not part of the length.
    ASSERT_TRUE(audioFileDuration(audio));
    EXPECT_NEAR(*audioFileDuration(audio), 1.234, 0.001);
    EXPECT_NEAR(recordingDuration(audio, meta, transcript), 1.234, 0.001);

    FakeSync sync;
    for (auto status : {DownloadingStatus::downloaded, DownloadingStatus::notDownloaded}) {
        sync.states[audio] = ItemDownloadState{true, status};
        EXPECT_FALSE(audioFileDuration(audio, sync));
        EXPECT_EQ(recordingDuration(audio, meta, transcript, sync), 12.0);
    }
    sync.states[audio] = ItemDownloadState{true, DownloadingStatus::current};
    EXPECT_NEAR(recordingDuration(audio, meta, transcript, sync), 1.234, 0.001);

    meta.duration = 0;
    EXPECT_EQ(recordingDuration(std::nullopt, meta, transcript), 7.5);
    test::writeFileInNewFolders(transcript, R"({"duration": -3, "segments": []})");
    EXPECT_EQ(recordingDuration(std::nullopt, meta, transcript), 0);
    EXPECT_EQ(recordingDuration(std::nullopt, std::nullopt, std::nullopt), 0);
    test::writeFileInNewFolders(root / "Talk" / "broken.m4a", "not audio");
    EXPECT_FALSE(audioFileDuration(root / "Talk" / "broken.m4a"));
    EXPECT_EQ(recordingDuration(root / "Talk" / "broken.m4a", meta, std::nullopt), 0);

    makeAudio(root / "Wave" / "Wave.wav", 0.5);
    EXPECT_NEAR(*audioFileDuration(root / "Wave" / "Wave.wav"), 0.5, 0.0001);
}

// Where the length is read from the header instead of decoding, it is the decoder's length.
TEST(RecordingDuration, TheHeadersLengthIsTheLengthADecodeFinds) {
    test::TempDir root;
    struct Case {
        const char* file;
        const char* encoding;
    };
    const Case cases[] = {
        {"aac.m4a", "-c:a aac -ar 48000 -ac 2"},      {"alac.m4a", "-c:a alac -ar 44100 -ac 1"},
        {"s16.wav", "-c:a pcm_s16le -ar 16000"},      {"f32.wav", "-c:a pcm_f32le -ar 48000 -ac 2"},
        {"talk.flac", "-c:a flac -ar 22050"},         {"talk.aiff", "-c:a pcm_s16be -ar 44100"},
        {"capture.caf", "-c:a pcm_f32le -ar 48000 -ac 2"}, {"talk.mp4", "-c:a aac -ar 24000"},
    };
    for (double seconds : {0.05, 7.77}) {
        for (const Case& c : cases) {
            const fs::path file = root / c.file;
            ASSERT_TRUE(makeTone(file, seconds, c.encoding)) << c.file;
            ffmpeg::AudioFileReader reader(file);
            const double decoded = static_cast<double>(ffmpeg::AudioFileReader::countFrames(file)) / reader.sampleRate();
            ASSERT_TRUE(audioFileDuration(file)) << c.file;
            EXPECT_EQ(*audioFileDuration(file), decoded) << c.file << " of " << seconds << " s";
        }
    }
}

// Bytes this process has read from files so far.
int64_t bytesRead() {
    std::istringstream io(test::readFile("/proc/self/io"));
    for (std::string key; io >> key;) {
        int64_t value = 0;
        io >> value;
        if (key == "rchar:") return value;
    }
    return -1;
}

// An unfinished download or sync leaves a file of zeros at its whole size: its length is given up
// on after a bounded read, not parsed through gigabytes while the list waits.
TEST(RecordingDuration, AZeroFilledFileIsGivenUpOnAfterABoundedRead) {
    test::TempDir root;
    for (const char* name : {"download.mp3", "download.m4a", "download.wav", "download.flac"}) {
        const fs::path file = root / name;
        test::writeFile(file, "");
        fs::resize_file(file, uintmax_t{1} << 30);
        const int64_t before = bytesRead();
        EXPECT_FALSE(audioFileDuration(file)) << name;
        EXPECT_LT(bytesRead() - before, int64_t{256} << 20) << name << ": bytes read";
    }
    // Audio that is there is measured as before.
    const fs::path song = root / "song.mp3";
    ASSERT_TRUE(makeTone(song, 3, "-c:a libmp3lame -ar 44100"));
    const auto seconds = audioFileDuration(song);
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 3, 0.1);
}

uint32_t bigEndian32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]) << 24 | static_cast<unsigned char>(bytes[at + 1]) << 16 |
                                 static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]));
}

void putBigEndian(std::string& bytes, size_t at, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i, value >>= 8) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
}

// The offset of the box reached by `path` (types, outermost first), and those of its parents.
std::vector<size_t> boxPath(const std::string& bytes, const std::vector<std::string>& path) {
    std::vector<size_t> found;
    size_t at = 0;
    size_t end = bytes.size();
    for (const std::string& type : path) {
        while (at + 8 <= end && bytes.compare(at + 4, 4, type) != 0) at += bigEndian32(bytes, at);
        if (at + 8 > end) return {};
        found.push_back(at);
        end = at + bigEndian32(bytes, at);
        at += 8;
    }
    return found;
}

// Rewrites the movie's or the track's time header (mvhd, mdhd) as version 1, with 64-bit times,
// growing its parents; the file must hold its movie box at the end, so no sample moves.
void widenTimeHeader(const fs::path& file, const std::vector<std::string>& path) {
    std::string bytes = test::readFile(file);
    const std::vector<size_t> boxes = boxPath(bytes, path);
    ASSERT_EQ(boxes.size(), path.size());
    const size_t at = boxes.back();
    ASSERT_EQ(bytes[at + 8], 0) << "already version 1";
    std::string wide(32, '\0');
    wide[0] = 1;
    putBigEndian(wide, 4, bigEndian32(bytes, at + 12), 8);
    putBigEndian(wide, 12, bigEndian32(bytes, at + 16), 8);
    putBigEndian(wide, 20, bigEndian32(bytes, at + 20), 4);
    putBigEndian(wide, 24, bigEndian32(bytes, at + 24), 8);
    bytes.replace(at + 8, 20, wide);
    for (size_t parent : boxes) putBigEndian(bytes, parent, bigEndian32(bytes, parent) + 12, 4);
    test::writeFile(file, bytes);
}

void patchBytes(const fs::path& file, const std::vector<std::string>& path, size_t offset, uint64_t value, int count) {
    std::string bytes = test::readFile(file);
    const std::vector<size_t> boxes = boxPath(bytes, path);
    ASSERT_EQ(boxes.size(), path.size());
    putBigEndian(bytes, boxes.back() + offset, value, count);
    test::writeFile(file, bytes);
}

// Sets the WAV format chunk's block size and bits per sample (`at` is the block size's offset in it).
void patchFormat(const fs::path& file, size_t at, uint16_t align, uint16_t bits) {
    std::string bytes = test::readFile(file);
    const size_t format = bytes.find("fmt ");
    ASSERT_NE(format, std::string::npos);
    bytes[format + 8 + at] = char(align & 0xFF);
    bytes[format + 8 + at + 1] = char(align >> 8);
    bytes[format + 8 + at + 2] = char(bits & 0xFF);
    bytes[format + 8 + at + 3] = char(bits >> 8);
    test::writeFile(file, bytes);
}

// What the demuxer states: the stream's length in frames and its sample rate; absent when it
// states none.
std::optional<HeaderLength> probedLength(const fs::path& file) {
    const auto probed = test::runCommand("ffprobe -v error -select_streams a -show_entries stream=duration_ts,sample_rate -of csv=p=0 " +
                                         test::shellQuote(file.string()) + " 2>/dev/null");
    int rate = 0;
    long long frames = 0;
    if (probed.status != 0 || std::sscanf(probed.output.c_str(), "%d,%lld", &rate, &frames) != 2 || frames <= 0)
        return std::nullopt;
    return HeaderLength{frames, rate};
}

TEST(RecordingDuration, OurHeaderReaderStatesWhatTheDemuxerStatesOrLeavesTheFileToIt) {
    test::TempDir root;
    const std::vector<std::string> mvhd = {"moov", "mvhd"};
    const std::vector<std::string> mdhd = {"moov", "trak", "mdia", "mdhd"};
    const auto cut = [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 64); };
    // Recordings carry their cassette as a cover picture.
    const fs::path cover = root / "cover.png";
    ASSERT_EQ(test::runCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x64:d=0.04 -frames:v 1 " +
                               test::shellQuote(cover.string()))
                  .status,
              0);
    const std::string withCover =
        "-i " + test::shellQuote(cover.string()) + " -map 0:a -map 1:v -c:a aac -ar 48000 -c:v png -disposition:v:0 attached_pic";
    struct Case {
        const char* file;
        std::string encoding;
        bool read;  // by our reader, not left to the demuxer
        std::function<void(const fs::path&)> edit;
    };
    const std::vector<Case> cases = {
        {"moov-at-end.m4a", "-c:a aac -ar 48000 -ac 2", true, {}},
        {"moov-first.m4a", "-c:a aac -ar 44100 -ac 1 -movflags +faststart", true, {}},
        {"alac.m4a", "-c:a alac -ar 44100 -ac 1", true, {}},
        {"with-cover.m4a", withCover, true, {}},
        {"talk.mp4", "-c:a aac -ar 24000", true, {}},
        {"mvhd-v1.m4a", "-c:a aac -ar 48000 -ac 2", true, [&](const fs::path& f) { widenTimeHeader(f, mvhd); }},
        {"mdhd-v1.m4a", "-c:a aac -ar 48000 -ac 2", true, [&](const fs::path& f) { widenTimeHeader(f, mdhd); }},
        {"s16.wav", "-c:a pcm_s16le -ar 16000", true, {}},
        {"f32-with-fact.wav", "-c:a pcm_f32le -ar 48000 -ac 2", true, {}},
        {"s24.wav", "-c:a pcm_s24le -ar 44100 -ac 3", true, {}},
        // Samples cut off, the header whole: it still states its length, as the demuxer does.
        {"cut-moov-first.m4a", "-c:a aac -ar 48000 -movflags +faststart", true, cut},
        // The movie box cut off, and a data chunk longer than the file: left to the demuxer.
        {"cut-moov-at-end.m4a", "-c:a aac -ar 48000", false, cut},
        {"cut.wav", "-c:a pcm_s16le -ar 16000", false, cut},
        // Hostile sizes: a movie box past the file's end, a header box of 4 GB, a 64-bit size
        // beyond any file, a billion edits, a data chunk of 4 GB.
        {"moov-too-long.m4a", "-c:a aac -ar 48000", false, [&](const fs::path& f) { patchBytes(f, {"moov"}, 0, 0x7FFFFFF0, 4); }},
        {"mvhd-too-long.m4a", "-c:a aac -ar 48000", false, [&](const fs::path& f) { patchBytes(f, mvhd, 0, 0xFFFFFFF0, 4); }},
        {"mvhd-64-bit.m4a", "-c:a aac -ar 48000", false, [&](const fs::path& f) { patchBytes(f, mvhd, 0, 1, 4); }},
        {"many-edits.m4a", "-c:a aac -ar 48000", false,
         [&](const fs::path& f) { patchBytes(f, {"moov", "trak", "edts", "elst"}, 12, 1'000'000'000, 4); }},
        {"huge-data.wav", "-c:a pcm_s16le -ar 16000", false, [&](const fs::path& f) {
             std::string bytes = test::readFile(f);
             const size_t data = bytes.find("data");
             ASSERT_NE(data, std::string::npos);
             bytes.replace(data + 4, 4, std::string("\xF0\xFF\xFF\xFF", 4));
             test::writeFile(f, bytes);
         }},
        // Fields a reader would divide by: no bits per sample and no block size (0 % 8 == 0),
        // a movie or a track without a time scale.
        {"zero-bits.wav", "-c:a pcm_s16le -ar 16000", false, [&](const fs::path& f) { patchFormat(f, 12, 0, 0); }},
        {"zero-align.wav", "-c:a pcm_s16le -ar 16000", false, [&](const fs::path& f) { patchFormat(f, 12, 0, 16); }},
        {"mvhd-no-scale.m4a", "-c:a aac -ar 48000", false, [&](const fs::path& f) { patchBytes(f, mvhd, 20, 0, 4); }},
        {"mdhd-no-scale.m4a", "-c:a aac -ar 48000", false, [&](const fs::path& f) { patchBytes(f, mdhd, 20, 0, 4); }},
    };
    for (double seconds : {0.0213, 7.777131}) {
        for (const Case& c : cases) {
            const fs::path file = root / c.file;
            ASSERT_TRUE(makeTone(file, seconds, c.encoding)) << c.file;
            if (c.edit) c.edit(file);
            const std::optional<HeaderLength> read = headerLength(file);
            ASSERT_EQ(read.has_value(), c.read) << c.file << " of " << seconds << " s";
            if (!read) continue;
            const std::optional<HeaderLength> probed = probedLength(file);
            ASSERT_TRUE(probed) << c.file;
            EXPECT_EQ(read->frames, probed->frames) << c.file << " of " << seconds << " s";
            EXPECT_EQ(read->sampleRate, probed->sampleRate) << c.file;
        }
    }
}

Recording dated(Date date) {
    Recording recording;
    recording.folder = "/r/" + std::to_string(date.time_since_epoch().count());
    recording.date = date;
    return recording;
}

TEST(DaySections, TitlesForAFixedNowZoneAndLocale) {
    // Wednesday 11 June 2025, 12:00 in Amsterdam (10:00 UTC).
    const Date now = utc(2025, 6, 11, 10, 0);
    const DayCalendar nl{"nl", "Europe/Amsterdam"};
    const std::pair<Date, std::string> cases[] = {
        {utc(2025, 6, 11, 8, 0), "Vandaag"},
        {utc(2025, 6, 10, 22, 0), "Vandaag"},   // midnight starting today, Amsterdam time
        {utc(2025, 6, 10, 21, 59, 59), "Gisteren"},
        {utc(2025, 6, 8, 12, 0), "Zondag"},
        {utc(2025, 6, 5, 12, 0), "Donderdag"},  // six days before
        {utc(2025, 6, 4, 12, 0), "Woensdag 4 Juni"},
        {utc(2025, 6, 1, 12, 0), "Zondag 1 Juni"},
        {utc(2025, 12, 25, 12, 0), "Donderdag 25 December"},  // later this year
        {utc(2024, 3, 5, 12, 0), "5 maart 2024"},
    };
    for (const auto& [date, title] : cases) EXPECT_EQ(dayTitle(date, now, nl), title);
    // The same moment is another day in another zone.
    EXPECT_EQ(dayTitle(utc(2025, 6, 10, 22, 30), now, DayCalendar{"nl", "UTC"}), "Gisteren");
    EXPECT_EQ(dayTitle(utc(2025, 6, 8, 12, 0), now, DayCalendar{"en", "Europe/Amsterdam"}), "Sunday");
    EXPECT_EQ(dayTitle(utc(2024, 3, 5, 12, 0), now, DayCalendar{"en", "Europe/Amsterdam"}), "March 5, 2024");
}

TEST(DaySections, ConsecutiveRecordingsOfOneTitleShareASection) {
    const Date now = utc(2025, 6, 11, 10, 0);
    const DayCalendar nl{"nl", "Europe/Amsterdam"};
    const std::vector<Recording> recordings{dated(utc(2025, 6, 11, 9, 0)), dated(utc(2025, 6, 11, 8, 0)),
                                            dated(utc(2025, 6, 10, 8, 0)), dated(utc(2025, 6, 8, 8, 0)),
                                            dated(utc(2025, 6, 1, 8, 0)), dated(utc(2024, 6, 1, 8, 0)),
                                            dated(utc(2025, 6, 11, 7, 0))};
    const auto sections = daySections(recordings, now, nl);
    std::vector<std::string> titles;
    for (const auto& section : sections) titles.push_back(section.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Vandaag", "Gisteren", "Zondag", "Zondag 1 Juni", "1 juni 2024",
                                                "Vandaag"}));
    EXPECT_EQ(sections[0].recordings, (std::vector<Recording>{recordings[0], recordings[1]}));
    EXPECT_TRUE(daySections({}, now, nl).empty());
}

// A recording folder "Talk" with its own files, a summary, a look-alike and hidden files.
void makeTalk(const fs::path& root) {
    const fs::path talk = root / "Talk";
    test::writeFileInNewFolders(talk / "Talk.m4a", "audio");
    test::writeFileInNewFolders(talk / "Talk.json",
          R"({"title": "Talk", "audio": "Talk.m4a", "duration": 3, "segments": [{"speaker": "Ik", "words": []}], "future": 1})");
    test::writeFileInNewFolders(talk / "Talk.md", "# Talk\n\nmeta\n\n---\n\nbody\n");
    test::writeFileInNewFolders(talk / "Talk Samenvatting.md", "summary");
    test::writeFileInNewFolders(talk / "Talk-notes.txt", "notes");
    test::writeFileInNewFolders(talk / ".markers.json", "{}");
    RecordingMeta meta;
    meta.created = floor<seconds>(utc(2024, 5, 1, 8, 30));
    meta.write(talk);
}

TEST(RecordingRename, OntoAnExistingNameTakesTheNextFreeNameAndRenamesTheRecordingsOwnFiles) {
    test::TempDir root;
    makeTalk(root.path());
    fs::create_directory(root / "Meeting");
    const fs::path renamed = renameRecordingFolder(root / "Talk", "Meeting");
    EXPECT_EQ(renamed, root / "Meeting 2");
    EXPECT_FALSE(fs::exists(root / "Talk"));
    EXPECT_TRUE(fs::is_empty(root / "Meeting"));
    EXPECT_EQ(names(renamed), (std::vector<std::string>{".markers.json", ".tovik.json", "Meeting 2 Samenvatting.md",
                                                        "Meeting 2.json", "Meeting 2.m4a", "Meeting 2.md",
                                                        "Talk-notes.txt"}));
    const auto transcript = nlohmann::json::parse(test::readFile(renamed / "Meeting 2.json"));
    EXPECT_EQ(transcript["title"], "Meeting 2");
    EXPECT_EQ(transcript["audio"], "Meeting 2.m4a");
    EXPECT_EQ(transcript["future"], 1);
    EXPECT_EQ(transcript["segments"][0]["speaker"], "Ik");
    EXPECT_EQ(test::readFile(renamed / "Meeting 2.md"), "# Meeting 2\n\nmeta\n\n---\n\nbody\n");
    EXPECT_EQ(test::readFile(renamed / "Talk-notes.txt"), "notes");
    EXPECT_EQ(Recording::load(renamed)->date, utc(2024, 5, 1, 8, 30));
}

TEST(RecordingRename, TheTranscriptIsRewrittenThroughItsModelAndKeepsWhatTheModelDoesNotKnow) {
    test::TempDir root;
    makeTalk(root.path());
    test::writeFile(root / "Talk" / "Talk.json", R"({"title": "Talk", "audio": "Talk.m4a", "segments": [
        {"speaker": "Ik", "mood": "calm", "words": [{"text": "hoi", "start": 1, "end": 2, "confidence": 0.9}]}]})");
    const fs::path renamed = renameRecordingFolder(root / "Talk", "Overleg");
    const Transcript transcript = readTranscript(renamed / "Overleg.json");
    EXPECT_EQ(transcript.title, "Overleg");
    EXPECT_EQ(transcript.audioFile, "Overleg.m4a");
    // Byte for byte what the model writes, so a later rewrite changes nothing it did not touch.
    EXPECT_EQ(test::readFile(renamed / "Overleg.json"), transcriptJSON(transcript));
    const auto stored = nlohmann::json::parse(test::readFile(renamed / "Overleg.json"));
    EXPECT_EQ(stored["segments"][0]["mood"], "calm");
    EXPECT_EQ(stored["segments"][0]["words"][0]["confidence"], 0.9);
}

TEST(RecordingRename, AFolderRenamedOutsideTakesItsFilesAlongUnlessTheyCarryTheNewNameAlready) {
    test::TempDir root;
    makeTalk(root.path());
    const std::vector<std::string> talkWeekly{".markers.json", ".tovik.json", "Talk weekly Samenvatting.md",
                                              "Talk weekly.json", "Talk weekly.m4a", "Talk weekly.md",
                                              "Talk-notes.txt"};
    struct Case {
        const char* from;
        const char* to;
        const char* oldName;  // as the move was seen
        bool follows;
        std::string title;
    };
    // The second row is the same move seen again (or a rename that moved the files itself):
    // "Talk weekly.json" begins with "Talk " and must not become "Talk weekly weekly.json".
    for (const Case& c : {Case{"Talk", "Talk weekly", "Talk", true, "Talk weekly"},
                          Case{"Talk weekly", "Talk weekly", "Talk", false, "Talk weekly"},
                          Case{"Talk weekly", "Talk", "Talk weekly", true, "Talk"},
                          Case{"Talk", "Talk", "Other", false, "Talk"}}) {
        if (std::string(c.from) != c.to) fs::rename(root / c.from, root / c.to);
        EXPECT_EQ(followFolderName(root / c.to, c.oldName), c.follows) << c.to;
        if (std::string(c.to) == "Talk weekly") {
            EXPECT_EQ(names(root / c.to), talkWeekly);
        }
        const auto transcript = nlohmann::json::parse(test::readFile(root / c.to / (c.title + ".json")));
        EXPECT_EQ(transcript["title"], c.title);
        EXPECT_EQ(transcript["audio"], c.title + ".m4a");
    }
    EXPECT_EQ(Recording::load(root / "Talk")->transcript, root / "Talk" / "Talk.json");
}

TEST(RecordingRename, SameTitleOrOneThatSanitisesToItChangesNothing) {
    test::TempDir root;
    makeTalk(root.path());
    const auto before = names(root / "Talk");
    const std::string transcript = test::readFile(root / "Talk" / "Talk.json");
    for (const char* title : {"Talk", "Talk ", " Talk\n", ".Talk"}) {
        EXPECT_EQ(renameRecordingFolder(root / "Talk", title), root / "Talk");
        EXPECT_EQ(names(root / "Talk"), before);
        EXPECT_EQ(test::readFile(root / "Talk" / "Talk.json"), transcript);
    }
}

TEST(RecordingRename, CaseOnlyRenameEndsUnderTheNewSpellingOrAFreeNameBesideAnother) {
    test::TempDir root;
    makeTalk(root.path());
    const fs::path renamed = renameRecordingFolder(root / "Talk", "talk");
    EXPECT_EQ(renamed, root / "talk");
    EXPECT_EQ(names(root.path()), std::vector<std::string>{"talk"});
    EXPECT_TRUE(fs::exists(renamed / "talk.m4a"));

    // Another folder already spelled that way is never replaced.
    fs::create_directory(root / "TALK");
    test::writeFileInNewFolders(root / "TALK" / "keep.txt");
    const fs::path second = renameRecordingFolder(root / "talk", "TALK");
    EXPECT_EQ(second, root / "TALK 2");
    EXPECT_TRUE(fs::exists(root / "TALK" / "keep.txt"));
    EXPECT_TRUE(fs::exists(second / "TALK 2.m4a"));
}

TEST(RecordingRename, UnsafeTitleNeverEscapesTheParentFolder) {
    test::TempDir root;
    makeTalk(root.path());
    const fs::path renamed = renameRecordingFolder(root / "Talk", "../../x\n");
    EXPECT_EQ(renamed, root / "-..-x");
    EXPECT_EQ(names(root.path()), std::vector<std::string>{"-..-x"});
}

TEST(RecordingRename, LegacyDateNameWithoutSidecarKeepsItsDate) {
    test::TempDir root;
    test::writeFileInNewFolders(root / "2024-03-01_10-15" / "2024-03-01_10-15.m4a");
    const fs::path renamed = renameRecordingFolder(root / "2024-03-01_10-15", "Overleg");
    EXPECT_EQ(renamed, root / "Overleg");
    const RecordingMeta meta = RecordingMeta::read(renamed);
    EXPECT_EQ(Date(meta.created), nameDate("2024-03-01_10-15"));
    EXPECT_TRUE(meta.markers.empty());
    EXPECT_TRUE(fs::exists(renamed / "Overleg.m4a"));
}

TEST(RecordingRename, AFileThatCannotMoveStopsNoOtherAndTheRenameSaysSo) {
    test::TempDir root;
    makeTalk(root.path());
    // A file that already carries the new name blocks its twin's move; nothing is overwritten.
    test::writeFileInNewFolders(root / "Talk" / "Meeting.json", "theirs");
    try {
        renameRecordingFolder(root / "Talk", "Meeting");
        ADD_FAILURE() << "the rename reported success";
    } catch (const RecordingFilesNotRenamed& error) {
        EXPECT_EQ(error.folder(), root / "Meeting");
        EXPECT_TRUE(error.message().starts_with("De opname heet nu Meeting, maar niet al haar bestanden kregen de nieuwe naam: "))
            << error.message();
    }
    EXPECT_EQ(names(root / "Meeting"), (std::vector<std::string>{".markers.json", ".tovik.json", "Meeting Samenvatting.md",
                                                                 "Meeting.json", "Meeting.m4a", "Meeting.md", "Talk-notes.txt",
                                                                 "Talk.json"}));
    EXPECT_EQ(test::readFile(root / "Meeting" / "Meeting.json"), "theirs");
    EXPECT_THROW(renameRecordingFiles(root / "missing", "a", "b"), std::system_error);
}

TEST(RecordingRename, ALongTitleGivesEveryFileANameTheFileSystemTakes) {
    // "samenvatting" and a template name of 41 bytes after a folder name of 200 bytes would make
    // a summary name of 258 bytes.
    const std::string summaryRest = " samenvatting Klantgesprek met uitgebreide actiepunten.md";
    std::string accented = "Overleg ";
    for (int i = 0; i < 150; ++i) accented += "é";
    struct Case {
        const char* name;
        std::string title;
    };
    for (const Case& c : {Case{"plain letters", std::string(300, 'a')}, Case{"two-byte letters", accented}}) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        makeTalk(root.path());
        test::writeFile(root / "Talk" / ("Talk" + summaryRest), "the summary");
        const fs::path renamed = renameRecordingFolder(root / "Talk", c.title);
        const std::string name = renamed.filename().string();
        EXPECT_LE(name.size(), 200u);
        EXPECT_TRUE(c.title.starts_with(name));
        size_t own = 0;
        for (const std::string& file : names(renamed)) {
            EXPECT_LE(file.size(), 255u) << file;
            if (!file.starts_with(name)) continue;
            ++own;
            EXPECT_EQ(QString::fromStdString(file).toStdString(), file) << "cut inside a character";
        }
        EXPECT_EQ(own, 5u);
        EXPECT_EQ(nlohmann::json::parse(test::readFile(renamed / (name + ".json")))["title"], name);
        // The summary keeps its kind and its beginning; only its template's name is shortened.
        const std::string summary = recordingFileName(name, summaryRest);
        EXPECT_TRUE(summary.starts_with(name + " samenvatting Klant")) << summary;
        EXPECT_TRUE(summary.ends_with(".md"));
        EXPECT_EQ(test::readFile(renamed / summary), "the summary");
    }
}

}  // namespace
}  // namespace tovik
