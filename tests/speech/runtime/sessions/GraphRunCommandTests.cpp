/*
 * Runs the devtool's graph-run as a child process over a JSON file of inputs, once with a named
 * function that must fail and once without one, and checks the exit status and the JSON it prints.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tovik::test;

TEST(GraphRunCommand, PrintsNamesShapesAndValuesOfTheRequestedOutputs) {
    TempDir dir;
    writeFile(dir / "inputs.json", R"({"inputs": {
        "features": {"element": "float32", "shape": [1, 4], "values": [0.5, 1, 2, 3]},
        "tokens": {"element": "int32", "shape": [1, 3], "values": [4, 5, 6]}},
      "outputs": ["counts", "scaled"]})");
    const auto tool = tovik::test::devtoolPath();
    const auto graph = testModelsDir() / "generic" / "generic.mlmodelc";
    const auto result = runCommand(shellQuote(tool.string()) + " graph-run " + shellQuote(graph.string()) + " " +
                                   shellQuote((dir / "inputs.json").string()) + " --function tripled");
    ASSERT_EQ(result.status, 1) << "tripled returns no 'counts'";

    // The same inputs file serves both runs, so only the missing --function separates success from
    // failure.
    const auto ok = runCommand(shellQuote(tool.string()) + " graph-run " + shellQuote(graph.string()) + " " +
                               shellQuote((dir / "inputs.json").string()));
    // Fatal, since parse below throws on output that is not JSON.
    ASSERT_EQ(ok.status, 0);
    const auto printed = nlohmann::json::parse(ok.output);
    // Outputs are checked by position, in the order the inputs file requests them; each token
    // comes back one higher, 4 as 5.
    EXPECT_EQ(printed["outputs"][0], nlohmann::json::parse(R"({"name": "counts", "element": "int32", "shape": [1, 3], "values": [5, 6, 7]})"));
    EXPECT_EQ(printed["outputs"][1]["name"], "scaled");
    // Each feature doubles, 0.5 to 1.0; json compares numbers by value, so a printed 1 would match
    // too.
    EXPECT_EQ(printed["outputs"][1]["values"], nlohmann::json::parse("[1.0, 2.0, 4.0, 6.0]"));
}
