// The recording's view in the tovik program's test build, on the private desktop of
// tools/rig/app-rig, driven with xdotool as a person would: summaries from both of the view's
// menus against tools/rig/http-rig's chat route, the template help, a rename with a colour, the
// transcript opening at its start and following a seek while paused, the mark key from the library
// list, the speaker sheet from the tray and a copy of the playing recording; screenshots of the
// view in the light and dark looks and at twice the scale.
#include "app/drawing/CoverArt.h"
#include "app/files/CoverImage.h"
#include "app/files/RecordingSidecar.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/transcripts/Transcript.h"
#include "tests/app/shell/ProgramDesktop.h"
#include "tests/support/AppRig.h"
#include "tests/support/HttpRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <vector>
#include <cstdio>
#include <sstream>
#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

class DetailDesktop : public test::ProgramDesktop {
protected:
    void stop() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    // The state once the window shows the recording's view and `ready` holds for it, read again
    // after a key that changes nothing (Shift): the places it names are those of the window as
    // laid out by then, not as it was when the state was first written.
    nlohmann::json waitForDetail(const std::function<bool(const nlohmann::json&)>& ready) const {
        const auto holds = [&](const nlohmann::json& state) {
            const auto& window = state["window"];
            return window.is_object() && window["detail"].is_object() && ready(window["detail"]);
        };
        const int serial = waitForState(holds).value("serial", 0);
        key("shift");
        return waitForState([&](const nlohmann::json& state) { return state.value("serial", 0) > serial && holds(state); })
            ["window"]["detail"];
    }

    static std::vector<std::string> popupTitles(const nlohmann::json& state) {
        std::vector<std::string> titles;
        for (const auto& line : state["popup"])
            titles.push_back(line.contains("title") ? line["title"].get<std::string>() : "-");
        return titles;
    }
    static nlohmann::json rowAt(const nlohmann::json& state, const std::string& text) {
        for (const auto& row : state["window"]["rows"])
            if (row["text"] == text) return row["at"];
        ADD_FAILURE() << "no row " << text << " in " << state["window"]["rows"].dump();
        return nullptr;
    }
    static std::string selected(const nlohmann::json& state) {
        const auto& window = state["window"];
        if (!window.is_object() || window["selection"].is_null()) return {};
        return fs::path(window["selection"].get<std::string>()).filename();
    }
    // The window has placed and focused the window with these many recordings listed.
    nlohmann::json waitForWindowWith(int recordings, bool summaries = false) const {
        return waitForState([&](const nlohmann::json& state) {
            if (!state.value("launchTaskFinished", false) || !state["window"].is_object() ||
                state["window"]["active"] != true || !display->showsWhereTheStateSays(pid, state["window"]["onScreen"]))
                return false;
            if (summaries && !state["activity"].value("summariesAvailable", false)) return false;
            int listed = 0;
            for (const auto& row : state["window"]["rows"]) listed += row["heading"] == false;
            return listed == recordings;
        });
    }

    fs::path screenshot(const std::string& name) const {
        const fs::path folder = test::buildDir() / "screenshots" / "detail-view";
        fs::create_directories(folder);
        const fs::path shot = folder / (name + ".png");
        EXPECT_EQ(runCommand(test::inAppRig(dir.path(), "import -window root " + shellQuote(shot.string()))).status, 0);
        return shot;
    }

    // A recording of `seconds` of tone with its sidecar and, when `turns` is above 0, a transcript
    // of that many turns of two speakers, one every three seconds.
    void writeRecording(const fs::path& folder, double seconds, int turns, int minutesAgo = 5) const {
        const std::string name = folder.filename();
        fs::create_directories(folder);
        RecordingMeta meta;
        meta.created = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                       std::chrono::minutes(minutesAgo);
        meta.duration = seconds;
        meta.write(folder);
        ASSERT_EQ(runCommand("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
                             " -c:a aac " + shellQuote((folder / (name + ".m4a")).string()))
                      .status,
                  0);
        if (turns == 0) return;
        Transcript transcript;
        transcript.title = name;
        transcript.duration = seconds;
        const char* sentences[] = {"Goedemorgen allemaal, we bespreken vandaag de planning voor het kwartaal.",
                                   "De website gaat vrijdag live en het team schrijft de handleiding.",
                                   "Wie neemt de presentatie voor de klant op zich?",
                                   "Ik kan dat doen, als iemand anders de cijfers nakijkt.",
                                   "Dan spreken we af dat we volgende week verder praten."};
        for (int i = 0; i < turns; ++i) {
            Segment segment;
            segment.speaker = i % 2 ? "Spreker 2" : "Spreker 1";
            const double start = i * 3.0;
            segment.words.push_back({sentences[i % 5], start, start + 2.5});
            transcript.segments.push_back(segment);
        }
        test::writeFile(folder / (name + ".json"), transcriptJSON(transcript));
        test::writeFile(folder / (name + ".md"), "# " + name + "\n");
    }

    // A language-model server that answers every summary with `answer`.
    void answerSummariesWith(test::HttpRig& languageModel, const std::string& answer) const {
        languageModel.setRoute("/v1/chat/completions", {{"chat", {{"answers", {{{"content", answer}}}}}}});
    }
    void useLanguageModel(test::HttpRig& languageModel, const std::string& extra = "") const {
        languageModel.setRoute("/props", {{"body", R"({"default_generation_settings":{"n_ctx":4096}})"}});
        nlohmann::json shared{{"llm.endpoint", languageModel.url()}};
        if (!extra.empty()) shared.update(nlohmann::json::parse(extra));
        test::writeFileInNewFolders(config / "com.harloven.tovik.shared.json", shared.dump());
    }
    // The summary files of a recording folder.
    static std::vector<std::string> summaryFiles(const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string file = entry.path().filename();
            if (entry.path().extension() == ".md" && file != folder.filename().string() + ".md") found.push_back(file);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

};

// Stand-ins for the desktop's opener on PATH, which write their arguments to `<name>.log`.
std::string fakeOpeners(const fs::path& folder) {
    fs::create_directories(folder);
    const auto script = folder / "xdg-open";
    test::writeFile(script, "#!/bin/sh\nline=$(printf '%s ' \"$@\")\nprintf '%s\\n' \"$line\" >>\"$0.log\"\n");
    fs::permissions(script, fs::perms::owner_all);
    return "PATH=" + folder.string() + ":" + std::getenv("PATH");
}

TEST_F(DetailDesktop, SummariesFromBothOfTheViewsMenusShowInTheViewAndOnDiskAndTheHelpOpens) {
    writeRecording(music / "Overleg", 12, 4);
    test::writeFileInNewFolders(music / "Templates" / "Kort.md", "# Kern\nDe kern van het gesprek.\n");
    test::writeFileInNewFolders(music / "Templates" / "Acties.md", "# Acties\nWie doet wat.\n");
    fs::copy(test::buildDir() / "share" / "tovik" / "help", dir / "resources" / "help", fs::copy_options::recursive);
    test::HttpRig languageModel;
    useLanguageModel(languageModel);
    answerSummariesWith(languageModel, "## Kern\nDe website gaat vrijdag live.");
    start({fakeOpeners(dir / "bin")});
    auto state = waitForWindowWith(1, true);
    click(rowAt(state, "Overleg"));
    // The templates of the templates folder, in the listing's order.
    auto detail = waitForDetail([](const nlohmann::json& d) { return d["loaded"] == true && d["tabsAt"][1].is_array(); });
    EXPECT_EQ(detail["tabs"], (std::vector<std::string>{"Transcript", "Samenvatting"}));
    click(detail["tabsAt"][1]);
    detail = waitForDetail([](const nlohmann::json& d) { return d["content"] == "prompt" && d["summarizeAt"].is_array(); });
    // Beside templates of the user's own, the newest example, once.
    waitForState([](const nlohmann::json& s) { return s["activity"]["templateNames"].size() == 3; });

    // "Vat samen", then "Kort".
    click(detail["summarizeAt"]);
    state = waitForState([](const nlohmann::json& s) { return !s["popup"].empty(); });
    EXPECT_EQ(popupTitles(state), (std::vector<std::string>{"Acties", "Algemene samenvatting", "Kort", "-",
                                                            "Open templatemap", "Hoe maak ik een template?"}));
    choose("Kort");
    detail = waitForDetail([](const nlohmann::json& d) {
        return d["content"] == "summary" && d["summary"].get<std::string>().find("vrijdag live") != std::string::npos;
    });
    EXPECT_EQ(detail["tab"], "Kort");
    ASSERT_EQ(summaryFiles(music / "Overleg").size(), 1u);
    EXPECT_NE(summaryFiles(music / "Overleg")[0].find("Kort"), std::string::npos);
    screenshot("summary-kort");

    // "Nog een samenvatting", then "Acties": a second tab, and the help from the same menu.
    answerSummariesWith(languageModel, "## Acties\nAnna schrijft de handleiding.");
    click(detail["anotherAt"]);
    choose("Acties");
    detail = waitForDetail([](const nlohmann::json& d) {
        return d["content"] == "summary" && d["summary"].get<std::string>().find("handleiding") != std::string::npos;
    });
    EXPECT_EQ(detail["tab"], "Acties");
    EXPECT_EQ(detail["tabs"].size(), 3u);
    EXPECT_EQ(summaryFiles(music / "Overleg").size(), 2u);
    click(detail["anotherAt"]);
    choose("Hoe maak ik een template?");
    const fs::path opened = dir / "bin" / "xdg-open.log";
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(opened); }));
    EXPECT_NE(test::readFile(opened).find("index.html#templates"), std::string::npos) << test::readFile(opened);
}

// A first day on an English desktop: no templates folder yet, and no tray menu opened; both of the
// window's ways to a summary offer the English examples and write the summary chosen.
TEST_F(DetailDesktop, OnAFreshInstallTheWindowsSummariseMenusOfferTheExamplesOfTheDesktopsLanguage) {
    writeRecording(music / "Standup", 12, 4);
    ASSERT_FALSE(fs::exists(music / "Templates"));
    test::HttpRig languageModel;
    useLanguageModel(languageModel);
    answerSummariesWith(languageModel, "## Summary\nThe website goes live on Friday.");
    start({"LANG=en_US.UTF-8"});
    auto state = waitForWindowWith(1, true);
    click(rowAt(state, "Standup"));
    auto detail = waitForDetail([](const nlohmann::json& d) { return d["loaded"] == true && d["tabsAt"][1].is_array(); });
    click(detail["tabsAt"][1]);
    detail = waitForDetail([](const nlohmann::json& d) { return d["content"] == "prompt" && d["summarizeAt"].is_array(); });

    const std::vector<std::string> examples = {"Customer interview (product validation)", "Generic summary",
                                               "Job interview", "Meeting"};
    click(detail["summarizeAt"]);
    state = waitForState([](const nlohmann::json& s) { return !s["popup"].empty(); });
    auto expected = examples;
    expected.insert(expected.end(), {"-", "Open templates folder", "How do I make a template?"});
    EXPECT_EQ(popupTitles(state), expected);
    screenshot("fresh-install-summarise-menu");
    choose("Meeting");
    waitForDetail([](const nlohmann::json& d) {
        return d["content"] == "summary" && d["summary"].get<std::string>().find("Friday") != std::string::npos;
    });
    EXPECT_EQ(summaryFiles(music / "Standup"), (std::vector<std::string>{"Standup summary Meeting.md"}));
    for (const auto& name : examples) EXPECT_TRUE(fs::exists(music / "Templates" / (name + ".md"))) << name;

    // The menu bar's Summarise: the same templates above its own rows, for the recording shown.
    state = waitForState([](const nlohmann::json& s) { return s["window"]["menuBar"].contains("Summarise"); });
    click(state["window"]["menuBar"]["Summarise"]);
    state = waitForState([](const nlohmann::json& s) { return !s["popup"].empty(); });
    expected = examples;
    expected.insert(expected.end(), {"-", "New template", "Open templates folder", "-", "Help with templates"});
    EXPECT_EQ(popupTitles(state), expected);
    choose("Job interview");
    ASSERT_TRUE(test::waitUntil([&] { return summaryFiles(music / "Standup").size() == 2; }));
    EXPECT_EQ(summaryFiles(music / "Standup"),
              (std::vector<std::string>{"Standup summary Job interview.md", "Standup summary Meeting.md"}));
}

TEST_F(DetailDesktop, ARenameWithAColourKeepsTheRecordingSelectedAndWritesTheColourAndTheCover) {
    writeRecording(music / "Overleg", 3, 2);
    start();
    auto state = waitForWindowWith(1);
    click(rowAt(state, "Overleg"));
    auto detail = waitForDetail([](const nlohmann::json& d) { return d["loaded"] == true; });
    // The cover pass gives the new recording its cover first.
    ASSERT_TRUE(test::waitUntil([&] { return !RecordingMeta::read(music / "Overleg").coverKey.value_or("").empty(); }));
    // It plays, and is paused, while it is renamed: the desktop's media controls show its cover.
    waitForState([](const nlohmann::json& s) {
        return s["window"]["focus"] == "tovik::LibraryList" && s["window"]["active"] == true;
    });
    key("space");
    waitForState([](const nlohmann::json& s) { return s["player"]["state"] == "playing"; });
    key("space");
    waitForState([](const nlohmann::json& s) { return s["player"]["state"] == "paused"; });
    click(detail["moreAt"]);
    choose("Naam en kleur");
    detail = waitForDetail([](const nlohmann::json& d) { return d["renameSheet"].is_object() && d["renameSheet"]["active"] == true; });
    key("ctrl+a");
    type("Overleg dinsdag");
    click(detail["renameSheet"]["swatchesAt"][static_cast<int>(TapeColor::blue)]);
    waitForDetail([](const nlohmann::json& d) {
        return d["renameSheet"].is_object() && d["renameSheet"]["tape"] == static_cast<int>(TapeColor::blue) &&
               d["renameSheet"]["name"] == "Overleg dinsdag";
    });
    key("Return");

    state = waitForState([](const nlohmann::json& s) {
        return selected(s) == "Overleg dinsdag" && s["window"]["detail"].is_object() &&
               s["window"]["detail"]["title"] == "Overleg dinsdag" &&
               s["window"]["detail"]["tape"] == static_cast<int>(TapeColor::blue);
    });
    EXPECT_EQ(state["window"]["page"], "recording");
    const fs::path renamed = music / "Overleg dinsdag";
    EXPECT_FALSE(fs::exists(music / "Overleg"));
    EXPECT_EQ(RecordingMeta::read(renamed).color, "blue");
    // The cover follows the new title and the colour.
    const std::string key = coverKey("Overleg dinsdag", 3, TapeColor::blue);
    ASSERT_TRUE(test::waitUntil([&] { return RecordingMeta::read(renamed).coverKey == key; }))
        << RecordingMeta::read(renamed).coverKey.value_or("none");
    bool coverFile = false;
    for (const auto& entry : fs::directory_iterator(renamed))
        coverFile = coverFile || entry.path().filename().string().find(key) != std::string::npos;
    EXPECT_TRUE(coverFile);
    // The new cover reaches the player's item and the media controls.
    const std::string picture = "file://" + (renamed / coverFileName(key)).string();
    const auto artwork = [&] {
        return runCommand(test::inAppRig(dir.path(), "playerctl -p tovik metadata --format '{{mpris:artUrl}}' 2>&1")).output;
    };
    EXPECT_TRUE(test::waitUntil([&] { return artwork() == picture + "\n"; })) << artwork();
}

// The music folder chosen as the recordings folder: a folder of songs is listed, and a colour
// given to it in "Naam en kleur" writes a sidecar beside the songs that does not make them the
// program's. The cover pass after it, and the one of the next launch, leave every song as it was.
TEST_F(DetailDesktop, AColourGivenToAFolderOfSongsLeavesEverySongByteForByteThroughCoverPassesAndALaunch) {
    const fs::path songs = home / "Music";
    const fs::path album = songs / "Album";
    fs::create_directories(album);
    const fs::path art = dir / "art.jpg";
    ASSERT_EQ(runCommand("ffmpeg -v error -y -f lavfi -i color=c=orange:s=300x300 -frames:v 1 " + shellQuote(art.string()))
                  .status,
              0);
    for (const char* song : {"song.m4a", "02 Verder.m4a"})
        ASSERT_EQ(runCommand("ffmpeg -v error -y -f lavfi -i sine=f=330:d=2 -i " + shellQuote(art.string()) +
                             " -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic -metadata title='My Song' " +
                             shellQuote((album / song).string()))
                      .status,
                  0);
    const auto bytes = [&] {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(album))
            if (entry.path().extension() == ".m4a") found[entry.path().filename()] = test::readFile(entry.path());
        return found;
    };
    const auto before = bytes();
    writeRecording(songs / "Overleg", 3, 2);
    test::writeFileInNewFolders(config / "com.harloven.tovik.shared.json",
                                nlohmann::json{{PreferenceKey::outputPath, songs.string()}}.dump());
    // The cover pass goes down the list, the songs' folder (the newer) before the recording: once
    // the recording has the cover it waits for, the pass has been past the songs.
    const fs::path own = songs / "Overleg";
    const auto ownCovered = [&](const std::optional<std::string>& other = std::nullopt) {
        return test::waitUntil([&] {
            const auto key = RecordingMeta::read(own).coverKey;
            return key && key != other;
        });
    };
    const auto colour = [&](const nlohmann::json& state, const std::string& row, TapeColor tape) {
        click(rowAt(state, row));
        auto detail = waitForDetail([&](const nlohmann::json& d) { return d["title"] == row && d["moreAt"].is_array(); });
        click(detail["moreAt"]);
        choose("Naam en kleur");
        detail = waitForDetail([](const nlohmann::json& d) { return d["renameSheet"].is_object() && d["renameSheet"]["active"] == true; });
        click(detail["renameSheet"]["swatchesAt"][static_cast<int>(tape)]);
        waitForDetail([&](const nlohmann::json& d) {
            return d["renameSheet"].is_object() && d["renameSheet"]["tape"] == static_cast<int>(tape);
        });
        xdo("key Return");
        waitForState([&](const nlohmann::json& s) {
            return s["window"]["detail"].is_object() && s["window"]["detail"]["title"] == row &&
                   s["window"]["detail"]["tape"] == static_cast<int>(tape);
        });
    };

    start();
    auto state = waitForWindowWith(2);
    ASSERT_EQ(state["window"]["rows"][1]["text"], "Album") << state["window"]["rows"].dump();
    ASSERT_TRUE(ownCovered());
    EXPECT_EQ(bytes(), before) << "the launch's cover pass";
    colour(state, "Album", TapeColor::blue);
    const RecordingMeta meta = RecordingMeta::read(album);
    EXPECT_EQ(meta.color, "blue");
    EXPECT_EQ(meta.ownAudio, false);
    const auto key = RecordingMeta::read(own).coverKey;
    colour(state, "Overleg", TapeColor::green);
    ASSERT_TRUE(ownCovered(key));
    EXPECT_EQ(bytes(), before) << "the cover pass after the colour";
    screenshot("songs-coloured");

    // The next launch, with the recording's cover to be made again.
    const pid_t first = pid;
    stop();
    ASSERT_TRUE(test::waitUntil([&] { return ::kill(first, 0) != 0; })) << "the first run ended";
    nlohmann::json sidecar = nlohmann::json::parse(test::readFile(own / sidecarFileName));
    sidecar.erase("coverKey");
    test::writeFile(own / sidecarFileName, sidecar.dump());
    fs::remove(dir / "state.json");
    start();
    waitForWindowWith(2);
    ASSERT_TRUE(ownCovered());
    EXPECT_EQ(bytes(), before) << "the next launch's cover pass";
    for (const auto& entry : fs::directory_iterator(album))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".cover-")) << entry.path();
}

// A search cache damaged between two launches (a row's length below zero, which once ended every
// launch before any window): the next launch lists the library and keeps running, and the cache
// is made anew.
TEST_F(DetailDesktop, ALaunchAfterADamagedSearchCacheListsTheLibraryAndMakesTheCacheAnew) {
    writeRecording(music / "Overleg", 12, 4);
    const fs::path cache = home / ".cache" / "Tovik" / "library-search.sqlite";
    const auto query = [&](const std::string& statement) {
        sqlite3* db = nullptr;
        int64_t answer = -1;
        if (sqlite3_open(cache.c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* step = nullptr;
            if (sqlite3_prepare_v2(db, statement.c_str(), -1, &step, nullptr) == SQLITE_OK && sqlite3_step(step) == SQLITE_ROW)
                answer = sqlite3_column_int64(step, 0);
            sqlite3_finalize(step);
        }
        sqlite3_close(db);
        return answer;
    };
    const auto texts = [&](const nlohmann::json& s) { return s["library"].is_object() && s["library"].value("texts", 0) >= 1; };
    start();
    waitForWindowWith(1);
    waitForState(texts);
    const pid_t first = pid;
    stop();
    ASSERT_TRUE(test::waitUntil([&] { return ::kill(first, 0) != 0; }));
    ASSERT_EQ(query("SELECT COUNT(*) FROM texts"), 1);
    query("UPDATE texts SET length = -5");
    ASSERT_EQ(query("SELECT MIN(length) FROM texts"), -5);

    fs::remove(dir / "state.json");
    start();
    waitForWindowWith(1);
    waitForState(texts);
    EXPECT_EQ(::kill(pid, 0), 0) << "still running";
    ASSERT_TRUE(test::waitUntil([&] { return query("SELECT MIN(length) FROM texts") > 0; })) << "made anew";
}

// Two runs of one person (two desktops, each its own runtime folder): the second finds the search
// cache held and keeps its texts apart. Whatever either wrote under the cache, data and temporary
// folders is the person's alone; a second run killed leaves its files, and the next run removes them.
TEST_F(DetailDesktop, TwoRunsWriteNothingAnotherUserCanReadAndADeadRunsTextsGo) {
    writeRecording(music / "Overleg", 12, 4);
    const fs::path secondRuntime = dir / "runtime-2";
    fs::create_directories(secondRuntime);
    fs::permissions(secondRuntime, fs::perms::owner_all);
    const std::vector<std::string> second = {"XDG_RUNTIME_DIR=" + secondRuntime.string(),
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
                                             "TOVIK_TEST_STATE=" + (dir / "state-2.json").string()};
    const auto texts = [](const fs::path& state) {
        return [state] {
            try {
                return nlohmann::json::parse(test::readFile(state))["library"].value("texts", 0) >= 1;
            } catch (const std::exception&) {
                return false;
            }
        };
    };
    start();
    const pid_t first = pid;
    waitForWindowWith(1);
    ASSERT_TRUE(test::waitUntil(texts(dir / "state.json")));
    start(second);
    const pid_t other = pid;
    ASSERT_TRUE(test::waitUntil(texts(dir / "state-2.json"))) << test::readFile(dir / "app.log");
    const auto apart = [&] {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(secondRuntime / "tovik", error))
            if (entry.path().filename().string().starts_with("search-")) found.push_back(entry.path());
        return found;
    };
    ASSERT_EQ(apart().size(), 1u);
    const fs::path secondsTexts = apart()[0];
    EXPECT_TRUE(fs::exists(secondsTexts / "library-search.sqlite-texts"));

    // Every file and folder either run made under these folders, with its mode: none open to
    // another user, and the cache's and the temporary ones closed to all but the person.
    std::map<std::string, int> modes;
    for (const fs::path& root : {home / ".cache", home / ".local" / "share", dir / "runtime" / "tovik", secondRuntime / "tovik"}) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            struct stat info {};
            if (::lstat(it->path().c_str(), &info) == 0) modes[it->path().string()] = int(info.st_mode & 0777);
        }
    }
    std::ostringstream listing;
    for (const auto& [path, mode] : modes) listing << std::oct << mode << " " << path << "\n";
    std::printf("%s", listing.str().c_str());
    ASSERT_FALSE(modes.empty());
    for (const auto& [path, mode] : modes) {
        const bool folder = fs::is_directory(path);
        EXPECT_EQ(mode & 0077, 0) << path << " " << std::oct << mode;
        if (path.find("/Tovik") != std::string::npos || path.find("/tovik") != std::string::npos) {
            EXPECT_EQ(mode, folder ? 0700 : 0600) << path << " " << std::oct << mode;
        }
    }

    // The second run dies; the next one of that desktop removes what it left.
    ::kill(other, SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return ::kill(other, 0) != 0; }));
    EXPECT_TRUE(fs::exists(secondsTexts));
    fs::remove(dir / "state-2.json");
    start(second);
    const pid_t third = pid;
    ASSERT_TRUE(test::waitUntil(texts(dir / "state-2.json"))) << test::readFile(dir / "app.log");
    EXPECT_FALSE(fs::exists(secondsTexts)) << "the dead run's texts";
    EXPECT_EQ(apart().size(), 1u);
    ::kill(third, SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return ::kill(third, 0) != 0; }));
    pid = first;
}

TEST_F(DetailDesktop, TheTranscriptOpensAtItsStartFollowsASeekWhilePausedAndTheMarkKeyWorksFromTheList) {
    writeRecording(music / "Lang gesprek", 150, 50);
    writeRecording(music / "Kort", 20, 3, 10);
    // A mark key of the user's own: the mark button's help names it.
    test::writeFileInNewFolders(config / "com.harloven.tovik.shared.json",
                                R"({"shortcut.mark": {"keyCode": 40, "modifiers": 6144}})");
    start();
    auto state = waitForWindowWith(2);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        click(rowAt(state, "Lang gesprek"));
        auto detail = waitForDetail([](const nlohmann::json& d) {
            return d["loaded"] == true && d["title"] == "Lang gesprek" && d["transcriptScrollMaximum"] > 0;
        });
        EXPECT_EQ(detail["transcriptScroll"], 0) << "the transcript opens at its start";
        EXPECT_EQ(detail["markTooltip"], "Zet een marker op deze plek (Ctrl+D of Ctrl+Alt+K)");
        click(rowAt(state, "Kort"));
        waitForDetail([](const nlohmann::json& d) { return d["title"] == "Kort"; });
    }
    click(rowAt(state, "Lang gesprek"));
    auto detail = waitForDetail([](const nlohmann::json& d) { return d["loaded"] == true && d["title"] == "Lang gesprek"; });
    screenshot("transcript-light");

    // Played and paused, then moved on 15 s with the keys: the tinted sentence moves along.
    click(detail["playAt"]);
    waitForState([](const nlohmann::json& s) { return s["player"]["state"] == "playing"; });
    click(detail["playAt"]);
    waitForState([](const nlohmann::json& s) { return s["player"]["state"] == "paused"; });
    click(rowAt(state, "Lang gesprek"));
    key("ctrl+Right ctrl+Right");
    state = waitForState([](const nlohmann::json& s) {
        return s["player"]["currentTime"].get<double>() >= 30 && s["window"]["detail"]["activeSentence"].is_array();
    });
    EXPECT_EQ(state["player"]["state"], "paused");
    const int turn = static_cast<int>(state["player"]["currentTime"].get<double>() / 3);
    EXPECT_EQ(state["window"]["detail"]["activeSentence"][0], turn);

    // Ctrl+D with the list focused marks the recording where the player is.
    EXPECT_EQ(state["window"]["focus"], "tovik::LibraryList");
    key("ctrl+d");
    state = waitForState([](const nlohmann::json& s) { return s["window"]["detail"]["markers"].size() == 1; });
    EXPECT_NEAR(state["window"]["detail"]["markers"][0].get<double>(), state["player"]["currentTime"].get<double>(), 0.1);
    EXPECT_EQ(RecordingMeta::read(music / "Lang gesprek").markers.size(), 1u);
    // A right click on another row opens its menu and leaves the selection as it was.
    click(rowAt(state, "Kort"), 3);
    state = waitForState([](const nlohmann::json& s) { return !s["popup"].empty(); });
    EXPECT_EQ(selected(state), "Lang gesprek");
    menuKey("Escape");
    waitForState([](const nlohmann::json& s) { return s["popup"].empty(); });

    // The library's search carries into the recording chosen among its matches.
    click(rowAt(state, "Kort"));
    waitForDetail([](const nlohmann::json& d) { return d["title"] == "Kort"; });
    click(state["window"]["searchAt"]);
    type("cijfers");
    state = waitForState([](const nlohmann::json& s) {
        return s["window"]["search"] == "cijfers" && s["window"]["rows"].size() == 2;
    });
    click(rowAt(state, "Lang gesprek"));
    detail = waitForDetail([](const nlohmann::json& d) { return d["title"] == "Lang gesprek" && d["loaded"] == true; });
    EXPECT_EQ(detail["searching"], true);
    EXPECT_EQ(detail["query"], "cijfers");
    EXPECT_EQ(detail["matches"], 10);
}

TEST_F(DetailDesktop, TheTraysNameSpeakersShowsTheSpeakersOfThatTranscript) {
    writeRecording(music / "Interview", 12, 4);
    test::writeFileInNewFolders(config / "com.harloven.tovik.shared.json", R"({"showWindowAtLaunch": false})");
    start();
    waitForState([](const nlohmann::json& s) { return s.value("launchTaskFinished", false); });
    clickTrayIcon();
    waitForState([](const nlohmann::json& s) { return s.value("menuOpen", false); });
    choose("Benoem sprekers");
    const auto detail = waitForDetail([](const nlohmann::json& d) { return d["speakerSheet"].is_object(); });
    EXPECT_EQ(detail["speakerSheet"]["labels"], (std::vector<std::string>{"Spreker 1", "Spreker 2"}));
    EXPECT_EQ(detail["title"], "Interview");
}

// A copy of a recording has its date and length: the player keeps to the one it plays.
TEST_F(DetailDesktop, ACopyWithTheSameDateAndLengthIsNotTakenForTheRecordingPlaying) {
    writeRecording(music / "Origineel", 60, 2);
    start();
    auto state = waitForWindowWith(1);
    click(rowAt(state, "Origineel"));
    const auto detail = waitForDetail([](const nlohmann::json& d) { return d["loaded"] == true; });
    click(detail["playAt"]);
    waitForState([](const nlohmann::json& s) { return s["player"]["state"] == "playing"; });
    fs::copy(music / "Origineel", music / "Kopie", fs::copy_options::recursive);
    state = waitForWindowWith(2);
    EXPECT_EQ(state["player"]["title"], "Origineel");
    EXPECT_EQ(state["player"]["state"], "playing");
    EXPECT_EQ(selected(state), "Origineel");
}

// The title's double click opens the name for typing: Escape leaves the recording as it was,
// Return saves the name typed.
TEST_F(DetailDesktop, TheTitleRenamesFromTheKeyboardEscapeKeepsAndReturnSaves) {
    writeRecording(music / "Overleg", 3, 2);
    start();
    auto state = waitForWindowWith(1);
    click(rowAt(state, "Overleg"));
    const struct {
        const char* key;
        const char* title;  // after the key
    } keys[] = {{"Escape", "Overleg"}, {"Return", "Overleg dinsdag"}};
    for (const auto& [closing, title] : keys) {
        SCOPED_TRACE(closing);
        const auto detail = waitForDetail([](const nlohmann::json& d) {
            return d["loaded"] == true && d["titleAt"].is_array() && d["renameSheet"].is_null();
        });
        // Both presses at once, as a person's double click: the state's count of presses would
        // come between them.
        const int x = detail["titleAt"][0], y = detail["titleAt"][1];
        ASSERT_TRUE(test::waitUntil([&] { return display->readyAt(x, y, pid); }));
        xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat 2 --delay 80 1");
        // The name is chosen whole: what is typed takes its place.
        waitForDetail([](const nlohmann::json& d) {
            return d["renameSheet"].is_object() && d["renameSheet"]["active"] == true && d["renameSheet"]["name"] == "Overleg";
        });
        type("Overleg dinsdag");
        waitForDetail([](const nlohmann::json& d) {
            return d["renameSheet"].is_object() && d["renameSheet"]["name"] == "Overleg dinsdag";
        });
        key(closing);
        state = waitForState([&](const nlohmann::json& s) {
            return s["window"]["detail"].is_object() && s["window"]["detail"]["renameSheet"].is_null() &&
                   s["window"]["detail"]["title"] == title && selected(s) == title;
        });
        EXPECT_TRUE(fs::exists(music / title / (std::string(title) + ".m4a")));
    }
    EXPECT_FALSE(fs::exists(music / "Overleg"));
}

// The question before the trash, asked from the list (its Delete key) and from the view ("Meer",
// "Verwijder…"): the keyboard alone answers it. Return and Escape keep the recording, as its
// default button is cancel; Tab reaches each button, and the trash button chosen with it and
// pressed with Return moves the recording to the trash.
TEST_F(DetailDesktop, TheDeleteQuestionKeepsTheRecordingOnReturnAndEscapeAndTabReachesTheTrash) {
    writeRecording(music / "Overleg", 3, 0, 10);
    writeRecording(music / "Interview", 3, 0);
    start();
    const auto listed = waitForWindowWith(2);
    const std::string cancel = "Annuleer", trash = "Zet in prullenbak";
    // The question's state, from the list or over the view, once it has the keyboard.
    const auto question = [](const nlohmann::json& s, bool fromView) -> nlohmann::json {
        const auto& window = s["window"];
        if (!window.is_object()) return nullptr;
        const nlohmann::json& dialog = fromView ? (window["detail"].is_object() ? window["detail"]["dialog"] : window["detail"])
                                                : window["dialog"];
        return dialog.is_object() && dialog["active"] == true ? dialog : nlohmann::json(nullptr);
    };
    const struct {
        const char* keys;
        bool trashes;
    } presses[] = {{"Return", false}, {"Escape", false}, {"Tab Return", true}};
    for (const auto& [name, fromView] : {std::pair<std::string, bool>{"Overleg", false}, {"Interview", true}}) {
        SCOPED_TRACE(fromView ? "from the view" : "from the list");
        for (const auto& press : presses) {
            SCOPED_TRACE(press.keys);
            click(rowAt(listed, name));
            const auto detail = waitForDetail([&](const nlohmann::json& d) { return d["title"] == name && d["moreAt"].is_array(); });
            if (fromView) {
                click(detail["moreAt"]);
                choose("Verwijder");
            } else {
                waitForState([](const nlohmann::json& s) { return s["window"]["focus"] == "tovik::LibraryList"; });
                key("Delete");
            }
            auto asked = question(waitForState([&](const nlohmann::json& s) { return question(s, fromView).is_object(); }),
                                  fromView);
            EXPECT_EQ(asked["text"], name + " verwijderen?");
            EXPECT_EQ(asked["defaultButton"], cancel);
            EXPECT_EQ(asked["focusedButton"], cancel);
            if (!press.trashes) {
                // Tab goes round both buttons and back.
                for (const std::string& next : {trash, cancel}) {
                    key("Tab");
                    waitForState([&](const nlohmann::json& s) {
                        const auto shown = question(s, fromView);
                        return shown.is_object() && shown["focusedButton"] == next;
                    });
                }
            } else if (fromView) {
                screenshot("delete-question-in-view");
            }
            key(press.keys);
            waitForState([&](const nlohmann::json& s) {
                return s["window"].is_object() && s["window"]["dialog"].is_null() &&
                       (!s["window"]["detail"].is_object() || s["window"]["detail"]["dialog"].is_null());
            });
            EXPECT_EQ(fs::exists(music / name), !press.trashes);
            EXPECT_EQ(fs::exists(home / ".local" / "share" / "Trash" / "files" / name), press.trashes);
        }
    }
}

// The view in each look, for a person to look at: every glyph of the player and the header shows,
// and the delete question over it.
TEST_F(DetailDesktop, TheViewInTheLightAndDarkLooksAndAtDoubleScale) {
    writeRecording(music / "Overleg", 30, 8);
    const std::vector<std::pair<std::string, std::vector<std::string>>> looks = {
        {"light", {}}, {"dark", {"QT_QPA_PLATFORMTHEME=gtk3", "GTK_THEME=Adwaita:dark"}}, {"scale2", {"QT_SCALE_FACTOR=2"}}};
    for (const auto& [look, settings] : looks) {
        SCOPED_TRACE(look);
        fs::remove(dir / "state.json");
        start(settings);
        auto state = waitForWindowWith(1);
        click(rowAt(state, "Overleg"));
        waitForDetail([](const nlohmann::json& d) { return d["loaded"] == true; });
        screenshot("view-" + look + "-idle");
        // Space in the list plays and pauses the selected recording, once the list has the keyboard.
        waitForState([](const nlohmann::json& s) {
            return s["window"]["focus"] == "tovik::LibraryList" && s["window"]["active"] == true;
        });
        key("space");
        waitForState([](const nlohmann::json& s) { return s["player"]["state"] == "playing"; });
        screenshot("view-" + look + "-playing");
        key("space");
        waitForState([](const nlohmann::json& s) { return s["player"]["state"] == "paused"; });
        // The delete question over the window in the same look; Escape keeps the recording.
        key("Delete");
        waitForState([](const nlohmann::json& s) {
            return s["window"]["dialog"].is_object() && s["window"]["dialog"]["active"] == true;
        });
        screenshot("delete-question-" + look);
        key("Escape");
        waitForState([](const nlohmann::json& s) { return s["window"].is_object() && s["window"]["dialog"].is_null(); });
        EXPECT_TRUE(fs::exists(music / "Overleg"));
        stop();
    }
}

}  // namespace
}  // namespace tovik
