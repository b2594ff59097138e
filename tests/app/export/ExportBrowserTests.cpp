#include "app/export/WebPageFile.h"
#include "tests/app/export/ExportFixtures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tovik;
using tovik::test::readFile;
using tovik::test::runCommand;
using tovik::test::shellQuote;
using tovik::test::makeToneAudio;
using tovik::test::TempDir;
using tovik::test::writeFile;
namespace fs = std::filesystem;

namespace {

const fs::path exportTests = tovik::test::sourceDir() / "tests/app/export";

// Runs the page checks in Debian's chromium; `mode` as page-checks.js describes.
void checkInBrowser(const std::string& mode, const fs::path& page) {
    const fs::path shots = tovik::test::buildDir() / "tests/app/export/screenshots";
    fs::create_directories(shots);
    const auto result = runCommand("TOVIK_PLAYWRIGHT=" +
                                   shellQuote((tovik::test::buildDir() / "browser/node_modules/playwright-core").string()) +
                                   " node " + shellQuote((exportTests / "page-checks.js").string()) + " " + mode + " " +
                                   shellQuote(page.string()) + " " + shellQuote(shots.string()) + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
}

class ExportBrowser : public ::testing::Test {
protected:
    TempDir runtime, library;
    tovik::test::ScopedEnvironment runtimeDir{"XDG_RUNTIME_DIR", runtime.path().string()};
    fs::path folder = library / "Overleg";
    void SetUp() override { fs::copy(exportTests / "fixtures/Overleg", folder, fs::copy_options::recursive); }
};

}  // namespace

// Three speakers, two markers, two summaries with time links, the audio and the logo.
TEST_F(ExportBrowser, FullPageFollowsPlaybackAndTabs) {
    tovik::test::ScopedEnvironment resources("TOVIK_RESOURCES", (exportTests / "resources").string());
    makeToneAudio(folder / "Overleg.m4a", 30);
    checkInBrowser("full", makeWebPageFile(folder / "Overleg.json", false));
}

// The only file beside the transcript that it names as audio has a name made to break out of
// the page's markup: the page has no audio, no logo, and runs no script of that name.
TEST_F(ExportBrowser, PageWithoutAudioAndLogoRaisesNoErrors) {
    tovik::test::ScopedEnvironment resources("TOVIK_RESOURCES", (runtime / "none").string());
    writeFile(folder / "x.a\"onerror=\"alert(1)", std::string(2048, 'x'));
    auto transcript = nlohmann::json::parse(readFile(folder / "Overleg.json"));
    transcript["audio"] = "x.a\"onerror=\"alert(1)";
    writeFile(folder / "Overleg.json", transcript.dump());
    checkInBrowser("bare", makeWebPageFile(folder / "Overleg.json", false));
}

TEST_F(ExportBrowser, CompactPagePlays) {
    makeToneAudio(folder / "Overleg.m4a", 60);
    checkInBrowser("plays", makeWebPageFile(folder / "Overleg.json", true));
}
