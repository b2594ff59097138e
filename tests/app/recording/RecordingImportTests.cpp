/*
 * Drives the import of audio and video files into a library folder, using real media made by
 * ffmpeg inside a temporary directory. The first tests call the two steps directly and in order:
 * importTarget picks and makes the folder, then importAudioFile fills the target it was given. The
 * later ones go through a RecordingController, whose imports end asynchronously, so they run an
 * event loop until importFinished and then judge the alerts, queued jobs and signals collected
 * meanwhile. One import also runs through the devtool in a process of its own.
 */
#include "app/files/MarkersQueue.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/recording/RecordingController.h"
#include "app/recording/RecordingImport.h"
#include "app/transcripts/TranscriberError.h"
#include "tests/app/capture/CaptureTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace tovik {
namespace {

// Makes a media file with the ffmpeg program from its arguments between input and output.
fs::path makeMedia(const fs::path& file, const std::string& arguments) {
    // Only the output path is quoted here. The arguments go into the shell command as they are, so
    // a caller that puts paths in them must quote those itself.
    const test::CommandResult made =
        test::runCommand("ffmpeg -v error -y " + arguments + " " + test::shellQuote(file.string()));
    // A failed ffmpeg run marks the test as failed but does not stop it; the path is returned even
    // if no file was made.
    EXPECT_EQ(made.status, 0) << file;
    return file;
}

// GoogleTest builds a new fixture for each test, so no test sees the library or the chosen files
// of another.
class ImportTest : public ::testing::Test {
protected:
    fs::path root() const { return dir / "Library"; }
    fs::path chosen(const std::string& name) const { return dir / "Chosen" / name; }
    // Only the folder of chosen files is made. The library does not exist yet, so a first import
    // also has to create root().
    void SetUp() override { fs::create_directories(dir / "Chosen"); }

    // The list includes dot files such as .tovik.json, and the tests compare it in sorted order.
    std::vector<std::string> names(const fs::path& folder) const { return folderEntryNames(folder, true); }

    test::TempDir dir;
    // Must stay below dir: members are initialised in the order they are declared, and this one
    // reads the path of dir.
    test::ScopedEnvironment runtime{"XDG_RUNTIME_DIR", dir.path().string()};
};

TEST_F(ImportTest, AudioIsCopiedAsItIsWithAnImportedSidecar) {
    const fs::path wav = makeMedia(chosen("Talk.wav"), "-f lavfi -i sine=d=1.25");
    // The folder is named after the file without its extension and the copy keeps the whole name:
    // Talk.wav goes to Talk/Talk.wav.
    const auto [folder, target] = importTarget(wav, root());
    EXPECT_EQ(folder, root() / "Talk");
    EXPECT_EQ(target, folder / "Talk.wav");
    EXPECT_EQ(importAudioFile(target, folder, wav), target);
    EXPECT_EQ(names(folder), (std::vector<std::string>{".tovik.json", "Talk.wav"}));
    const RecordingMeta meta = RecordingMeta::read(folder);
    EXPECT_EQ(meta.imported, true);
    EXPECT_FALSE(meta.recording.has_value());
    // The tone lasts 1.25 s and reads back as exactly 1.2: the duration is kept in tenths, and the
    // half is not rounded up to 1.3.
    EXPECT_EQ(meta.duration, 1.2);
    // Nothing half-made may stay behind in the temporary directory once an import is done.
    EXPECT_TRUE(fs::is_empty(privateTemporaryDirectory()));

    // The same name again gets the next free folder; a file already in its recording folder is
    // used where it lies, without a sidecar of its own.
    EXPECT_EQ(importTarget(wav, root()).first, root() / "Talk 2");
    const auto [same, itself] = importTarget(target, root());
    EXPECT_EQ(same, folder);
    EXPECT_EQ(itself, target);
    // Source and target are the same path here, so the call has to hand it back without copying
    // the file over itself.
    EXPECT_EQ(importAudioFile(itself, same, target), target);
}

TEST_F(ImportTest, VideoBecomesAnM4aAndCoverArtIsNoVideo) {
    const fs::path video = makeMedia(chosen("Meeting.mov"),
                                     "-f lavfi -i testsrc=d=1:s=64x48 -f lavfi -i sine=d=1 -c:v mpeg4 -c:a aac "
                                     "-metadata creation_time=2024-05-01T10:20:30.000000Z");
    const auto [folder, target] = importTarget(video, root());
    const fs::path audio = importAudioFile(target, folder, video);
    EXPECT_EQ(audio, folder / "Meeting.m4a");
    EXPECT_EQ(names(folder), (std::vector<std::string>{".tovik.json", "Meeting.m4a"}));
    EXPECT_FALSE(probeMedia(audio).hasVideo);
    const RecordingMeta meta = RecordingMeta::read(folder);
    // The date comes from the creation_time tag in the video. The date of the file itself would be
    // the moment the test ran.
    EXPECT_EQ(formatSidecarDate(meta.created), "2024-05-01T10:20:30Z");
    // AAC stores sound in whole frames, so the length may differ slightly from 1 s. A missing
    // duration counts as 0 and fails the check.
    EXPECT_NEAR(meta.duration.value_or(0), 1.0, 0.1);
    EXPECT_TRUE(fs::is_empty(privateTemporaryDirectory()));

    const fs::path tone = makeMedia(dir / "tone.mp3", "-f lavfi -i sine=d=1");
    const fs::path cover = makeMedia(dir / "cover.jpg", "-f lavfi -i color=c=red:s=32x32 -frames:v 1");
    const fs::path song = makeMedia(chosen("Song.mp3"), "-i " + test::shellQuote(tone.string()) + " -i " +
                                                            test::shellQuote(cover.string()) +
                                                            " -map 0 -map 1 -c copy -disposition:v attached_pic");
    // The cover is stored as a video stream marked attached_pic. If it counted as video, the song
    // would be converted to m4a instead of being copied as the mp3 expected below.
    const MediaProbe probe = probeMedia(song);
    EXPECT_TRUE(probe.hasAudio);
    EXPECT_FALSE(probe.hasVideo);
    const auto [songFolder, songCopy] = importTarget(song, root());
    EXPECT_EQ(importAudioFile(songCopy, songFolder, song), songFolder / "Song.mp3");
}

TEST_F(ImportTest, AFailedImportRemovesTheFolderItMadeAndNothingElse) {
    // A video stream without any audio passes for media but has nothing to convert.
    const fs::path silentVideo = makeMedia(chosen("Silent.mp4"), "-f lavfi -i testsrc=d=1:s=64x48 -c:v mpeg4");
    // The extension says audio but the content is plain text, so only looking into the file can
    // reject it.
    test::writeFile(chosen("x.mp3"), "not audio at all\n");
    struct Case {
        fs::path file;
        std::string message;
    };
    const std::vector<Case> cases = {
        {chosen("x.mp3"), "x.mp3 is geen audio- of videobestand dat Tovik kan openen."},
        {silentVideo, "Silent.mp4 is geen audio- of videobestand dat Tovik kan openen."},
    };
    // A folder that was there before the import: it shows that the cleanup takes away the new
    // folder only, and not its neighbours or the library.
    fs::create_directories(root() / "Other");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const auto [folder, target] = importTarget(c.file, root());
        // importTarget has already put something at the target, so there is a folder with content
        // to clean up when the import fails.
        ASSERT_TRUE(fs::exists(target));
        try {
            importAudioFile(target, folder, c.file);
            ADD_FAILURE() << "imported";
        } catch (const TranscriberError& error) {
            // Only a TranscriberError is caught; an exception of another type leaves the test body
            // and fails the test.
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(names(root()), std::vector<std::string>{"Other"});
        EXPECT_TRUE(fs::exists(c.file));
    }

    // A file that lies in its own recording folder is the target itself: that folder is never removed.
    test::writeFileInNewFolders(root() / "Talk" / "Talk.mp3", "not audio either");
    const auto [folder, target] = importTarget(root() / "Talk" / "Talk.mp3", root());
    // Text content made the import throw above, but here it is accepted: a file already in place
    // is returned without a check that it holds audio.
    EXPECT_EQ(importAudioFile(target, folder, root() / "Talk" / "Talk.mp3"), target);
    EXPECT_TRUE(fs::exists(root() / "Talk" / "Talk.mp3"));
}

TEST_F(ImportTest, HiddenAndDotOnlyNamesAndAnExistingSidecar) {
    const fs::path hidden = makeMedia(chosen(".hidden.wav"), "-f lavfi -i sine=d=0.5");
    // The leading dot is dropped, which keeps the folder from being hidden.
    EXPECT_EQ(importTarget(hidden, root()).first, root() / "hidden");
    test::writeFile(chosen("...wav"), "x");
    // Without its extension the name is "..", and without its dots nothing is left, so the fixed
    // name Import is used.
    EXPECT_EQ(importTarget(chosen("...wav"), root()).first, root() / "Import");
    // A name that is all extension: the copy keeps it, or the library would list nothing.
    const fs::path bare = makeMedia(chosen(".m4a"), "-f lavfi -i sine=d=0.5 -c:a aac");
    // std::filesystem sees ".m4a" as a name without an extension, so the extension of the copy
    // cannot simply be taken from path::extension().
    const auto [bareFolder, bareCopy] = importTarget(bare, root());
    // The call for "...wav" already made the folder Import, although no import followed it, so
    // this one gets the next number.
    EXPECT_EQ(bareFolder.filename(), "Import 2");
    EXPECT_EQ(bareCopy, bareFolder / "Import 2.m4a");
    EXPECT_EQ(importAudioFile(bareCopy, bareFolder, bare), bareCopy);
    EXPECT_TRUE(RecordingMeta::read(bareFolder).ownAudio.value_or(false));

    // A folder that holds a sidecar keeps it untouched.
    const fs::path wav = makeMedia(chosen("Kept.wav"), "-f lavfi -i sine=d=0.5");
    const auto [folder, target] = importTarget(wav, root());
    // Has to be written between the two calls: importTarget makes the folder, and importAudioFile
    // must then find the sidecar in it.
    test::writeFile(folder / sidecarFileName, R"({"created":"2020-01-02T03:04:05Z","markers":[1.5],"extra":1})");
    importAudioFile(target, folder, wav);
    // Comparing the raw text also catches a sidecar that was parsed and written again, which could
    // drop "extra" or change the layout.
    EXPECT_EQ(test::readFile(folder / sidecarFileName), R"({"created":"2020-01-02T03:04:05Z","markers":[1.5],"extra":1})");
}

// Answers no to both questions and keeps each alert as "title: text", the form in which the tests
// compare them.
struct NoPrompts : RecordingPrompts {
    void alert(const std::string& title, const std::string& text) override { alerts.push_back(title + ": " + text); }
    bool acceptRecordingNotice(const std::string&, const std::string&) override { return false; }
    bool offerRecovery(const std::string&, const std::string&, const std::string&, const std::string&) override {
        return false;
    }
    std::vector<std::string> alerts;
};

// Keeps a copy of each request in the order received and transcribes nothing, so the requests can
// be read after the controller is gone.
struct Jobs : TranscriptionJobSink {
    void enqueue(const TranscriptionJobRequest& job) override { queued.push_back(job); }
    std::vector<TranscriptionJobRequest> queued;
};

// Qt allows one application object per process and needs it for event loops and timers. The first
// call makes it and later calls reuse it; argc and argv are static because Qt refers to them for
// as long as the application lives.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "tovik_recording_import_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

TEST_F(ImportTest, ControllerQueuesAManualJobAndTheDevtoolImportsThroughTheSameCode) {
    ensureApplication();
    Preferences preferences(dir / "shared.json");
    setOutputFolder(root(), preferences);
    NoPrompts prompts;
    Jobs jobs;
    MarkersQueue markers;
    // Declared after the objects it is given, so it is destroyed before them.
    RecordingController controller(preferences, nullptr, prompts, jobs, markers);
    const fs::path wav = makeMedia(chosen("Call.wav"), "-f lavfi -i sine=d=1");
    QEventLoop loop;
    QObject::connect(&controller, &RecordingController::importFinished, &loop, &QEventLoop::quit);
    // Keeps a lost signal from hanging the test. The timer is started once, so the second
    // loop.exec() below has only the rest of the 20 seconds.
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    controller.importFiles({wav});
    // importFinished has to arrive while this loop runs, since a quit before exec() has no effect.
    loop.exec();
    ASSERT_EQ(jobs.queued.size(), 1u);
    EXPECT_EQ(jobs.queued[0], (TranscriptionJobRequest{root() / "Call" / "Call.wav", root() / "Call", false, false}));

    test::writeFile(chosen("bad.mp3"), "text");
    controller.importFiles({chosen("bad.mp3")});
    loop.exec();
    // The count covers both imports: one alert in all means that the good file raised none.
    ASSERT_EQ(prompts.alerts.size(), 1u);
    EXPECT_NE(prompts.alerts[0].find("bad.mp3 is geen audio- of videobestand"), std::string::npos);
    EXPECT_EQ(names(root()), std::vector<std::string>{"Call"});
    setOutputFolder(std::nullopt, preferences);

    const fs::path video = makeMedia(chosen("Clip.mp4"),
                                     "-f lavfi -i testsrc=d=1:s=64x48 -f lavfi -i sine=d=1 -c:v mpeg4 -c:a aac");
    // The root is given on the command line and lies outside Library, so what is found there can
    // only come from this process.
    const test::CommandResult imported =
        test::runCommand(test::shellQuote((test::buildDir() / "tools" / "devtool" / "tovik-devtool").string()) +
                         " import " + test::shellQuote(video.string()) + " --root " +
                         test::shellQuote((dir / "Other").string()));
    ASSERT_EQ(imported.status, 0);
    const nlohmann::json out = nlohmann::json::parse(imported.output);
    EXPECT_EQ(out["audio"], (dir / "Other" / "Clip" / "Clip.m4a").string());
    EXPECT_EQ(out["sidecar"]["imported"], true);
    EXPECT_EQ(out["jobs"].size(), 1u);
}

// One import through the controller, as the menu starts it: the alerts, the jobs, the progress
// it reported on the main thread, and what it showed of its import at every refresh it asked for
// ("Groot.wav 42", "none" once no import shows).
struct ImportRun {
    std::vector<std::string> alerts;
    std::vector<TranscriptionJobRequest> queued;
    std::vector<double> progress;
    std::vector<std::string> shown;
    // The path that importFinished carried.
    QString finished;
    // True if a job was queued while the controller still reported an import under way.
    bool queuedWhileImporting = false;
};

struct WatchedJobs : Jobs {
    void enqueue(const TranscriptionJobRequest& job) override {
        // The controller is asked at the very moment a job arrives, because by the end of the run
        // it no longer shows an import. Once set, the flag stays set.
        if (controller && controller->importing()) importing = true;
        Jobs::enqueue(job);
    }
    const RecordingController* controller = nullptr;
    bool importing = false;
};

ImportRun importThroughController(const std::vector<fs::path>& chosen, const fs::path& root,
                                  const fs::path& preferencesFile) {
    ensureApplication();
    Preferences preferences(preferencesFile);
    setOutputFolder(root, preferences);
    NoPrompts prompts;
    WatchedJobs jobs;
    MarkersQueue markers;
    ImportRun run;
    {
        RecordingController controller(preferences, nullptr, prompts, jobs, markers);
        // The controller needs the jobs to be constructed, so the link back can only be made
        // afterwards. It is valid until the end of this block.
        jobs.controller = &controller;
        QEventLoop loop;
        // With the loop as context object, the connections end with the loop and the lambdas run
        // in its thread, so they can fill run without a lock.
        QObject::connect(&controller, &RecordingController::importFinished, &loop, [&](const QString& audio) {
            run.finished = audio;
            loop.quit();
        });
        QObject::connect(&controller, &RecordingController::importProgress, &loop,
                         [&](const QString& file, double share) {
                             // Progress may only be reported for the file the controller names at
                             // that moment; importing() must hold a value here.
                             EXPECT_EQ(fs::path(file.toStdString()), *controller.importing());
                             run.progress.push_back(share);
                         });
        QObject::connect(&controller, &RecordingController::stateChanged, &loop, [&] {
            run.shown.push_back(controller.importing() ? controller.importing()->filename().string() + " " +
                                                             std::to_string(controller.importPercent())
                                                       : "none");
        });
        controller.importFiles(chosen);
        // No timer limits this wait: it ends with importFinished, which is expected after a failed
        // import too.
        loop.exec();
    }
    setOutputFolder(std::nullopt, preferences);
    run.alerts = prompts.alerts;
    run.queued = jobs.queued;
    run.queuedWhileImporting = jobs.importing;
    return run;
}

ImportRun importThroughController(const fs::path& chosen, const fs::path& root, const fs::path& preferencesFile) {
    return importThroughController(std::vector{chosen}, root, preferencesFile);
}

TEST_F(ImportTest, AFailedCopyIsReportedRemovesItsFolderAndQueuesNothing) {
    // A library on a disk with room for less than the file.
    test::SmallFileSystem small(dir / "small", "1m");
    // Mounting takes rights that not every machine gives, so the test is skipped there instead of
    // failing.
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path library = small.path() / "Recordings";
    fs::create_directories(library);
    // 60 s of 16-bit mono at 16000 Hz is 60 × 16000 × 2 = 1,920,000 bytes, more than the 1,048,576
    // of the disk.
    const fs::path wav = makeMedia(chosen("Lang.wav"), "-f lavfi -i sine=d=60 -ar 16000");
    ASSERT_GT(fs::file_size(wav), 1u << 20);
    const ImportRun run = importThroughController(wav, library, dir / "shared.json");
    ASSERT_EQ(run.alerts.size(), 1u);
    EXPECT_NE(run.alerts[0].find("Tovik kan Lang.wav niet in de bibliotheek zetten: No space left on device"),
              std::string::npos)
        << run.alerts[0];
    EXPECT_TRUE(run.queued.empty());
    // The folder begun for the copy is gone, while the library itself remains.
    EXPECT_TRUE(names(library).empty());
    EXPECT_TRUE(fs::exists(wav));
}

TEST_F(ImportTest, OnlyRegularFilesAreImported) {
    fs::create_directories(root());
    // Opening a pipe that has no writer blocks, so the type of the file must be checked before
    // anything reads from it.
    ASSERT_EQ(::mkfifo(chosen("Pijp.m4a").c_str(), 0600), 0);
    fs::create_directories(chosen("Map.m4a"));
    // In its own recording folder too: a pipe is never handed to the transcription.
    fs::create_directories(root() / "Buis");
    ASSERT_EQ(::mkfifo((root() / "Buis" / "Buis.m4a").c_str(), 0600), 0);
    for (const fs::path& file : {chosen("Pijp.m4a"), chosen("Map.m4a"), root() / "Buis" / "Buis.m4a"}) {
        SCOPED_TRACE(file.string());
        const ImportRun run = importThroughController(file, root(), dir / "shared.json");
        ASSERT_EQ(run.alerts.size(), 1u);
        EXPECT_NE(run.alerts[0].find(file.filename().string() + " is geen audio- of videobestand"), std::string::npos)
            << run.alerts[0];
        EXPECT_TRUE(run.queued.empty());
        // Buis stays even after its own pipe is refused, because the import did not make that
        // folder.
        EXPECT_EQ(names(root()), std::vector<std::string>{"Buis"});
    }
}

TEST_F(ImportTest, ALargeFileIsCopiedOffTheMainThreadWithItsProgressInTheActivity) {
    // About 23 MB: the copy reports progress in a good many steps.
    const fs::path wav = makeMedia(chosen("Groot.wav"), "-f lavfi -i sine=d=120 -ar 48000 -ac 2");
    const ImportRun run = importThroughController(wav, root(), dir / "shared.json");
    EXPECT_TRUE(run.alerts.empty());
    ASSERT_EQ(run.queued.size(), 1u);
    EXPECT_EQ(run.queued[0].audio, root() / "Groot" / "Groot.wav");
    EXPECT_EQ(run.finished.toStdString(), run.queued[0].audio.string());
    // The main thread's loop ran during the copy: it delivered each step as it came.
    ASSERT_GE(run.progress.size(), 10u);
    // Two equal shares in a row are allowed here; the stricter check on whole percents follows
    // below.
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    EXPECT_EQ(run.progress.back(), 1.0);
    EXPECT_EQ(test::readFile(root() / "Groot" / "Groot.wav"), test::readFile(wav));

    // The tray was asked to refresh as the import began, once for every whole percent after, and
    // once more when it ended, which took the line away.
    ASSERT_GE(run.shown.size(), 12u);
    EXPECT_EQ(run.shown.front(), "Groot.wav 0");
    EXPECT_EQ(run.shown[run.shown.size() - 2], "Groot.wav 100");
    EXPECT_EQ(run.shown.back(), "none");
    std::vector<int> percents;
    // Stops before the last entry, "none", which has no percent to read.
    for (size_t i = 0; i + 1 < run.shown.size(); ++i) {
        ASSERT_TRUE(run.shown[i].starts_with("Groot.wav ")) << run.shown[i];
        // "Groot.wav " is 10 characters long, so the number starts at index 10.
        percents.push_back(std::stoi(run.shown[i].substr(10)));
    }
    // Looks for a neighbour pair whose left value is not smaller than the right: 41, 42 passes,
    // while 42, 42 or 42, 41 would be found.
    EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<int>()) == percents.end())
        << "a percent shown twice or going back";
    EXPECT_FALSE(run.queuedWhileImporting);
}

TEST_F(ImportTest, ChosenFilesAreImportedOneAfterAnotherAndTheirFailuresShownOnceAtTheEnd) {
    const fs::path first = makeMedia(chosen("Een.wav"), "-f lavfi -i sine=d=1");
    // A bad file in the middle and another at the end show that a failure neither stops the files
    // after it nor keeps the run from finishing.
    test::writeFile(chosen("Twee.mp3"), "text");
    const fs::path third = makeMedia(chosen("2024-05-01_10-20.wav"), "-f lavfi -i sine=d=1");
    test::writeFile(chosen("Vier.mp3"), "ook tekst");
    const ImportRun run = importThroughController({first, chosen("Twee.mp3"), third, chosen("Vier.mp3")}, root(),
                                                  dir / "shared.json");
    // Each file's line showed only once the one before had ended.
    std::vector<std::string> files;
    for (const std::string& line : run.shown) {
        // Cuts off the percent: "Een.wav 42" becomes "Een.wav". In "none" there is no space, so
        // rfind gives npos and substr keeps the whole word.
        const std::string file = line.substr(0, line.rfind(' '));
        // Only repeats in a row are merged, so a file that came back after another one would be
        // listed twice and fail the comparison.
        if (files.empty() || files.back() != file) files.push_back(file);
    }
    EXPECT_EQ(files, (std::vector<std::string>{"Een.wav", "Twee.mp3", "2024-05-01_10-20.wav", "Vier.mp3", "none"}));
    // The transcriptions wait for the last import; a file with a recording's date name is one.
    EXPECT_FALSE(run.queuedWhileImporting);
    // The jobs keep the order of choosing and the failed files have none. The third field is true
    // only for the file with a date as its name.
    EXPECT_EQ(run.queued,
              (std::vector<TranscriptionJobRequest>{
                  {root() / "Een" / "Een.wav", root() / "Een", false, false},
                  {root() / "2024-05-01_10-20" / "2024-05-01_10-20.wav", root() / "2024-05-01_10-20", true, false}}));
    // The signal carries the first imported file, not the last.
    EXPECT_EQ(run.finished.toStdString(), (root() / "Een" / "Een.wav").string());
    // Both failures share one alert, with a blank line between their messages.
    EXPECT_EQ(run.alerts, std::vector<std::string>{"Geen transcriptie: Twee.mp3 is geen audio- of videobestand dat "
                                                   "Tovik kan openen.\n\nVier.mp3 is geen audio- of videobestand "
                                                   "dat Tovik kan openen."});
    // Sorted by name, so the digits come first although Een was imported earlier.
    EXPECT_EQ(names(root()), (std::vector<std::string>{"2024-05-01_10-20", "Een"}));
}

}  // namespace
}  // namespace tovik
