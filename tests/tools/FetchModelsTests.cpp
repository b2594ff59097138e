// scripts/fetch-models installs a model lock's files from the hub into the folder the transcriber
// reads, through the application's installer: a broken-off install goes on where it stopped, a
// damaged file is fetched again, and the transcriber then loads what it installed. Without a
// lock it says there is none and fails.
#include "tests/support/HttpRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

// The script in a home of its own. The build folder's settings of a sanitized suite stay out, so
// that the script's build of the developer tool finds that folder as it is.
std::string fetchModels(const fs::path& home, const fs::path& build, const std::string& endpoint,
                        const std::string& arguments) {
    return "env -u TOVIK_SANITIZE -u TOVIK_SOUND_SERVERS -u TOVIK_MODELS_DIR -u TOVIK_CMAKE_ARGS HOME=" +
           shellQuote(home.string()) + " XDG_CONFIG_HOME=" + shellQuote((home / ".config").string()) +
           " XDG_RUNTIME_DIR=" + shellQuote(home.string()) + " TOVIK_BUILD_DIR=" + shellQuote(build.string()) +
           " TOVIK_JOBS=1 TOVIK_HUB_ENDPOINT=" + endpoint + " TOVIK_MIRROR_ENDPOINT=" + endpoint + " " +
           shellQuote((test::sourceDir() / "scripts/fetch-models").string()) + " " + arguments + " 2>&1";
}

TEST(FetchModels, WithoutALockItSaysThereIsNoneAndFails) {
    test::TempDir home;
    test::TempDir build;  // a build that ships no lock
    const auto none = runCommand(fetchModels(home.path(), build.path(), "http://127.0.0.1:9", ""));
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.output.find("fetch-models: there is no model lock."), std::string::npos) << none.output;
    EXPECT_NE(none.output.find((build / "share/tovik/models.lock.json").string()), std::string::npos);
    const auto missing = runCommand(fetchModels(home.path(), build.path(), "http://127.0.0.1:9", "nowhere.json"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("no such lock file: nowhere.json"), std::string::npos) << missing.output;
    EXPECT_FALSE(fs::exists(home / "Music"));
}

TEST(FetchModels, InstallsALocksModelsThatTheTranscriberThenLoads) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home);
    // A release of the project's test models, its lock, and the hub that serves its files.
    const fs::path release = dir / "release";
    fs::create_directories(release);
    fs::copy(test::testModelsDir() / "recogniser", release / "sayo", fs::copy_options::recursive);
    fs::copy(test::testModelsDir() / "labeller" / "good", release / "hulo", fs::copy_options::recursive);
    const auto made = runCommand(shellQuote(test::devtoolPath().string()) + " model-lock " + shellQuote(release.string()) +
                                 " --model sayo=corvent-labs/sayo@c0ffee --model hulo=corvent-labs/hulo@b0a7");
    ASSERT_EQ(made.status, 0) << made.output;
    test::writeFile(dir / "models.lock.json", made.output);
    const auto lock = nlohmann::json::parse(made.output);
    test::HttpRig hub;
    const auto target = [&](const std::string& model, const std::string& path) {
        return "/" + lock[model]["repo"].get<std::string>() + "/resolve/" + lock[model]["commit"].get<std::string>() +
               "/" + path;
    };
    const auto serve = [&](const std::string& model, const std::string& path) {
        hub.setRoute(target(model, path), {{"bodyFile", (release / model / path).string()}});
    };
    for (const auto& [model, entry] : lock.items())
        for (const auto& [path, file] : entry["files"].items()) serve(model, path);
    const fs::path models = home / "Music/Tovik/.models";
    const std::string command = fetchModels(home, test::buildDir(), hub.url(), shellQuote((dir / "models.lock.json").string()));

    // The hub fails one file: nothing is in place, and the next run asks only for that one.
    hub.setRoute(target("sayo", "vocab.json"), {{"status", 404}});
    const auto failed = runCommand(command);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find("HTTP 404 for vocab.json"), std::string::npos) << failed.output;
    EXPECT_NE(failed.output.find("run it again to go on where it stopped"), std::string::npos);
    EXPECT_FALSE(fs::exists(models / "sayo/meta.json"));
    serve("sayo", "vocab.json");
    const size_t asked = hub.requests().size();
    const auto resumed = runCommand(command);
    ASSERT_EQ(resumed.status, 0) << resumed.output;
    EXPECT_NE(resumed.output.find("fetch-models: 100%"), std::string::npos) << resumed.output;
    EXPECT_NE(resumed.output.find("the speech models are installed in " + models.string()), std::string::npos)
        << resumed.output;
    EXPECT_EQ(hub.requests().size(), asked + 1);
    EXPECT_EQ(hub.count(target("sayo", "vocab.json")), 2u);

    // A damaged file of the right size is found and fetched again; the intact ones stay.
    const std::string intact = test::readFile(models / "sayo/vocab.json");
    {
        std::fstream file(models / "sayo/vocab.json", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0);
        file.put(intact[0] == 'x' ? 'y' : 'x');
    }
    const auto repaired = runCommand(command);
    ASSERT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_EQ(test::readFile(models / "sayo/vocab.json"), intact);
    EXPECT_EQ(hub.requests().size(), asked + 2);

    // The transcriber reads the models folder of that home, speakers and all.
    fs::copy_file(test::testModelsDir() / "labeller/two-voices-5s.wav", dir / "talk.wav");
    const auto transcribed = runCommand("env -u TOVIK_MODELS_DIR HOME=" + shellQuote(home.string()) + " XDG_CONFIG_HOME=" +
                                        shellQuote((home / ".config").string()) + " " +
                                        shellQuote((test::buildDir() / "tools/devtool/tovik-devtool-models").string()) +
                                        " transcribe-recording " + shellQuote((dir / "talk.wav").string()) + " 2>/dev/null");
    ASSERT_EQ(transcribed.status, 0) << transcribed.output;
    const auto result = nlohmann::json::parse(transcribed.output);
    EXPECT_EQ(result["transcript"]["mode"], "sprekers") << transcribed.output;
}

}  // namespace
}  // namespace tovik
