// tovik-devtool model-fetch and model-install run the real code against loopback servers.
#include "tests/app/models/InstallerRig.h"

namespace tovik {
namespace {

using nlohmann::json;

struct DevtoolModelCommands : test::InstallerRig {};

std::string devtool() { return tovik::test::devtoolPath().string(); }

TEST_F(DevtoolModelCommands, ModelFetchFillsAFolderAndThenAsksNothing) {
    const std::string tree = json::array({{{"type", "file"}, {"path", "a.bin"}, {"size", 3}},
                                          {{"type", "file"}, {"path", "d/b.bin"}, {"size", 2}}})
                                 .dump();
    hub.setRoute("/api/models/o/r/tree/main?recursive=true", {{"body", tree}});
    hub.setRoute("/o/r/resolve/main/a.bin", {{"body", "abc"}});
    hub.setRoute("/o/r/resolve/main/d/b.bin", {{"body", "de"}});
    const std::string folder = (root / "fetched").string();
    const std::string command = devtool() + " model-fetch o/r main " + test::shellQuote(folder) + " --endpoint " + hub.url();
    const auto first = test::runCommand(command + " 2>" + test::shellQuote((root / "progress").string()));
    ASSERT_EQ(first.status, 0);
    const auto result = json::parse(first.output);
    EXPECT_EQ(result["root"], folder);
    EXPECT_EQ(result["complete"], true);
    EXPECT_EQ(test::readFile(root / "fetched/d/b.bin"), "de");
    EXPECT_NE(test::readFile(root / "progress").find(R"({"completedBytes":5,"totalBytes":5})"), std::string::npos);

    const size_t asked = hub.requests().size();
    ASSERT_EQ(test::runCommand(command + " 2>/dev/null").status, 0);
    EXPECT_EQ(hub.requests().size(), asked);

    hub.setRoute("/o/r/resolve/main/a.bin", {{"status", 404}});
    const auto failed = test::runCommand(devtool() + " model-fetch o/r main " + test::shellQuote((root / "other").string()) +
                                         " --endpoint " + hub.url() + " 2>&1");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find("GET " + hub.url("/o/r/resolve/main/a.bin") + ": HTTP 404"), std::string::npos)
        << failed.output;
}

TEST_F(DevtoolModelCommands, ModelInstallFillsTheModelsFolderFromTheMirror) {
    for (const auto& file : lock.files) {
        serve(hub, hubTarget(file), 404, "");
        serve(mirror, mirrorTarget(file), 200, contents.at(file.relativeLocation()));
    }
    nlohmann::json document;
    for (const auto& file : lock.files) {
        document[file.model]["repo"] = file.repo;
        document[file.model]["commit"] = file.commit;
        document[file.model]["files"][file.path] = {{"size", file.size}, {"sha256", file.sha256}};
    }
    test::writeFile(root / "models.lock.json", document.dump());
    const auto run = test::runCommand(devtool() + " model-install " + test::shellQuote((root / "models.lock.json").string()) +
                                      " " + test::shellQuote((root / ".models").string()) + " --endpoint " + hub.url() +
                                      " --mirror " + mirror.url() + " 2>/dev/null");
    ASSERT_EQ(run.status, 0);
    const auto result = json::parse(run.output);
    EXPECT_EQ(result["installed"], true);
    EXPECT_EQ(result["files"], 2);
    EXPECT_EQ(test::readFile(root / ".models/sayo/meta.json"), contents.at("sayo/meta.json"));
    EXPECT_EQ(test::readFile(root / ".models/.lock-sha256"), result["digest"].get<std::string>());
}

}  // namespace
}  // namespace tovik
