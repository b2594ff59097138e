/*
 * Runs the devtool's transcript-render and transcript-check commands as separate processes and
 * parses what they print as JSON. A run that should succeed has its exit status asserted first, so
 * a failed command shows up as a wrong status and not as a JSON parse exception.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
namespace fs = std::filesystem;

namespace tovik::test {

namespace {

std::string devtool() { return devtoolCommand({"TZ=UTC"}); }

std::string fixture(const std::string& name) {
    return shellQuote((tovik::test::sourceDir() / "tests" / "app" / "transcripts" / "fixtures" / name).string());
}

}  // namespace

TEST(TranscriptTool, RenderPrintsTheDocument) {
    auto md = runCommand(devtool() + " transcript-render " + fixture("conversation.json") + " --locale nl");
    ASSERT_EQ(md.status, 0);
    // The rendered text is one string inside the JSON output and must equal the stored Markdown
    // file exactly, line ends included.
    EXPECT_EQ(json::parse(md.output)["document"],
              readFile(tovik::test::sourceDir() / "tests/app/transcripts/fixtures/conversation.nl.md"));
    auto txt = runCommand(devtool() + " transcript-render " + fixture("silent.json") + " --format txt --locale en");
    ASSERT_EQ(txt.status, 0);
    EXPECT_EQ(json::parse(txt.output)["document"],
              "Stil overleg\n📼 0:42\nOpgenomen met Tovik · " TOVIK_WEB_ADDRESS "\n\nGeen spraak herkend.\n🚩 0:02\n🚩 0:30 Niemand zegt iets\n");
    EXPECT_EQ(runCommand(devtool() + " transcript-render " + fixture("silent.json") + " --format pdf 2>/dev/null").status, 1);
}

TEST(TranscriptTool, CheckPrintsTheModelOrTheError) {
    auto check = runCommand(devtool() + " transcript-check " + fixture("conversation.json"));
    ASSERT_EQ(check.status, 0);
    const json out = json::parse(check.output);
    EXPECT_EQ(out["segments"].size(), 4u);
    EXPECT_EQ(out["segments"][2]["speaker"], "Spreker 2");
    EXPECT_EQ(out["segments"][2]["channel"], 1);
    // The number counts from 0 and the label from 1, so "Spreker 2" carries number 1. A segment
    // without a number prints null.
    EXPECT_EQ(out["segments"][2]["speakerNumber"], 1);
    EXPECT_EQ(out["segments"][0]["speakerNumber"], nullptr);
    EXPECT_EQ(out["segments"][2]["words"][0], json::parse(R"({"text": "Ja,", "start": 10.0, "end": 10.2})"));
    EXPECT_EQ(out["unnamedSpeakers"], json::parse(R"(["Ik"])"));

    TempDir dir;
    // Valid JSON, but "segments" is an object where a list is needed.
    writeFile(dir / "Talk.json", R"({"segments": {}})");
    const std::string errors = shellQuote((dir / "errors.txt").string());
    // The message goes to stderr, so the shell redirects it to a file that the next check can
    // search.
    EXPECT_EQ(runCommand(devtool() + " transcript-check " + shellQuote((dir / "Talk.json").string()) + " 2>" + errors).status, 1);
    EXPECT_NE(readFile(dir / "errors.txt").find("Talk.json is geen transcript van Tovik."), std::string::npos);
}

}  // namespace tovik::test
