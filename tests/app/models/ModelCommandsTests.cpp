// tovik-devtool model-fetch and model-install run the real code against loopback servers;
// model-lock makes the lock of a release's model folders.
#include "tests/app/models/InstallerRig.h"

namespace tovik {
namespace {

using nlohmann::json;

// Adds nothing to the rig; it gives these tests their own suite name.
struct DevtoolModelCommands : test::InstallerRig {};

std::string devtool() { return tovik::test::devtoolPath().string(); }

TEST_F(DevtoolModelCommands, ModelFetchFillsAFolderAndThenAsksNothing) {
    // The listing's sizes, 3 and 2, make up the total of 5 bytes that the progress output must end
    // up showing.
    const std::string tree = json::array({{{"type", "file"}, {"path", "a.bin"}, {"size", 3}},
                                          {{"type", "file"}, {"path", "d/b.bin"}, {"size", 2}}})
                                 .dump();
    // The route includes the query string, so the listing is served only when asked for
    // recursively.
    hub.setRoute("/api/models/o/r/tree/main?recursive=true", {{"body", tree}});
    hub.setRoute("/o/r/resolve/main/a.bin", {{"body", "abc"}});
    hub.setRoute("/o/r/resolve/main/d/b.bin", {{"body", "de"}});
    const std::string folder = (root / "fetched").string();
    const std::string command = devtool() + " model-fetch o/r main " + test::shellQuote(folder) + " --endpoint " + hub.url();
    // Progress goes to stderr. Sent to its own file, it leaves stdout as a single JSON document
    // that can be parsed.
    const auto first = test::runCommand(command + " 2>" + test::shellQuote((root / "progress").string()));
    ASSERT_EQ(first.status, 0);
    const auto result = json::parse(first.output);
    EXPECT_EQ(result["root"], folder);
    EXPECT_EQ(result["complete"], true);
    EXPECT_EQ(test::readFile(root / "fetched/d/b.bin"), "de");
    EXPECT_NE(test::readFile(root / "progress").find(R"({"completedBytes":5,"totalBytes":5})"), std::string::npos);

    // A complete folder is recognised without the network: the second run does not even ask for
    // the listing again.
    const size_t asked = hub.requests().size();
    ASSERT_EQ(test::runCommand(command + " 2>/dev/null").status, 0);
    EXPECT_EQ(hub.requests().size(), asked);

    // The failure needs another folder, since the filled one would ask for nothing and succeed.
    // Here stderr is joined to stdout, because the message with the failing URL is what counts.
    hub.setRoute("/o/r/resolve/main/a.bin", {{"status", 404}});
    const auto failed = test::runCommand(devtool() + " model-fetch o/r main " + test::shellQuote((root / "other").string()) +
                                         " --endpoint " + hub.url() + " 2>&1");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find("GET " + hub.url("/o/r/resolve/main/a.bin") + ": HTTP 404"), std::string::npos)
        << failed.output;
}

TEST_F(DevtoolModelCommands, ModelInstallFillsTheModelsFolderFromTheMirror) {
    // With 404 for each file at the hub, whatever arrives must have come from the mirror.
    for (const auto& file : lock.files) {
        serve(hub, hubTarget(file), 404, "");
        serve(mirror, mirrorTarget(file), 200, contents.at(file.relativeLocation()));
    }
    // The tool reads its lock from disk, so the parsed entries are written back in the lock's JSON
    // layout: repo and commit per model, size and hash per file.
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
    // The file lies below the models root under its model's name, just as in contents.
    EXPECT_EQ(test::readFile(root / ".models/sayo/meta.json"), contents.at("sayo/meta.json"));
    // The stamp holds exactly the digest the tool reports, with no line end after it.
    EXPECT_EQ(test::readFile(root / ".models/.lock-sha256"), result["digest"].get<std::string>());
}

// The release folder gets the same files as the rig's lock, plus a manifest in ".krv-meta" that
// must not be listed. Comparing the parsed lock with the rig's checks paths, sizes, hashes and
// order in one go.
TEST_F(DevtoolModelCommands, ModelLockListsEveryModelFileButTheEngineBookkeeping) {
    for (const auto& [location, content] : contents) test::writeFileInNewFolders(root / "release" / location, content);
    test::writeFileInNewFolders(root / "release/sayo/.krv-meta/manifest", "{}");
    const auto made = test::runCommand(devtool() + " model-lock " + test::shellQuote((root / "release").string()) +
                                       " --model sayo=corvent-labs/sayo@c0ffee");
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(ModelLock::parse(made.output).files, lock.files);

    // In turn: a model without "=", an empty commit after "@", and no --model at all although the
    // release has a model folder. Each ends with status 1 instead of an incomplete lock.
    for (const char* wrong : {" --model sayo", " --model sayo=corvent-labs/sayo@", ""}) {
        const auto refused = test::runCommand(devtool() + " model-lock " + test::shellQuote((root / "release").string()) +
                                              wrong + " 2>&1");
        EXPECT_EQ(refused.status, 1) << wrong;
    }
    // This argument is well formed, but the release has no "hulo" folder; it is refused for that,
    // as the message shows.
    const auto missing = test::runCommand(devtool() + " model-lock " + test::shellQuote((root / "release").string()) +
                                          " --model hulo=corvent-labs/hulo@v1 2>&1");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("no model folder"), std::string::npos) << missing.output;
}

}  // namespace
}  // namespace tovik
