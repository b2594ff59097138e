/*
 * Runs the installer on the test's own thread against a loopback hub and mirror. The tests follow
 * a file from the hub, or the mirror if the hub cannot deliver it, into the staging folder
 * ".download", from there to its final place, and on to the ".lock-sha256" stamp that marks the
 * folder as installed. They break that path at different points and check the error, what stays on
 * disk and how many requests a later install makes. isInstalled() is held to be a quick check,
 * while install() verifies contents.
 */
#include "app/models/ModelInstaller.h"
#include "tests/app/models/InstallerRig.h"

namespace tovik {
namespace {

using test::InstallerRig;

// Makes success and failure comparable as text: the exception's message, or "no error" when the
// install went through.
std::string installError(const ModelLock& lock, const std::filesystem::path& root) {
    try {
        ModelInstaller::install(lock, root, ModelInstaller::Fetch(&ModelInstaller::fetch), {});
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

TEST_F(InstallerRig, HubMissingFileComesFromTheMirror) {
    const auto& meta = entry("sayo/meta.json");
    // The mirror has a route for this one file, so the other must come from the hub: sources are
    // chosen per file, not per install.
    serve(hub, hubTarget(meta), 404, "gone");
    serve(mirror, mirrorTarget(meta), 200, contents.at("sayo/meta.json"));
    // Leftover bookkeeping in a model folder, which the install has to remove.
    std::filesystem::create_directories(root / "sayo/.krv-meta");
    test::writeFile(root / "sayo/.krv-meta/manifest", "KRV1");
    std::vector<double> fractions;
    // Guards the list in case progress is reported from another thread.
    std::mutex seen;
    ModelInstaller::install(lock, root.path(), &ModelInstaller::fetch, [&](double f) {
        std::lock_guard guard(seen);
        fractions.push_back(f);
    });
    for (const auto& [location, content] : contents) EXPECT_EQ(test::readFile(root / location), content);
    EXPECT_EQ(test::readFile(root / ".lock-sha256"), lock.digest);
    EXPECT_FALSE(std::filesystem::exists(root / ".download"));
    EXPECT_FALSE(std::filesystem::exists(root / "sayo/.krv-meta"));
    EXPECT_TRUE(ModelInstaller::isInstalled(lock, root.path()));
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_EQ(leftoverTemporaries(), 0u);

    // Installed: nothing is asked again.
    const size_t asked = hub.requests().size() + mirror.requests().size();
    fractions.clear();
    ModelInstaller::install(lock, root.path(), &ModelInstaller::fetch, [&](double f) { fractions.push_back(f); });
    // An installed folder still reports its end, as a single 1.0, so a caller waiting for
    // completion gets it without any request.
    EXPECT_EQ(fractions, std::vector<double>{1.0});
    EXPECT_EQ(hub.requests().size() + mirror.requests().size(), asked);
}

// Falling back is meant for a hub that cannot deliver. A complete answer with the wrong bytes ends
// the install, even though the mirror has the right file.
TEST_F(InstallerRig, WrongBytesFromTheHubFailWithoutAskingTheMirror) {
    const auto& meta = entry("sayo/meta.json");
    // The same 10 bytes in length as the real content, so the size fits and the hash has to catch
    // it.
    serve(hub, hubTarget(meta), 200, "{\"meta\":2}");
    serve(mirror, mirrorTarget(meta), 200, contents.at("sayo/meta.json"));
    EXPECT_EQ(installError(lock, root.path()), "sayo/meta.json: size or SHA-256 does not match models.lock.json");
    EXPECT_EQ(mirror.requests().size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(root / "sayo/meta.json"));
    EXPECT_FALSE(std::filesystem::exists(root / ".lock-sha256"));
    EXPECT_EQ(leftoverTemporaries(), 0u);
}

// The mirror is asked last, so its error is the one reported and the hub's is dropped.
TEST_F(InstallerRig, BothSourcesFailingGiveTheMirrorsError) {
    const auto& model = entry("sayo/encoder.mlmodelc/model.pt");
    serve(hub, hubTarget(model), 404, "");
    serve(mirror, mirrorTarget(model), 404, "");
    EXPECT_EQ(installError(lock, root.path()), "HTTP 404 for model.pt");
    // "/loop" redirects to itself, so the hub never delivers a file and the mirror's turn comes.
    hub.setRoute(hubTarget(model), {{"status", 302}, {"headers", {{"Location", "/loop"}}}});
    hub.setRoute("/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}});
    ::setenv("TOVIK_MIRROR_ENDPOINT", "http://127.0.0.1:1", 1);
    // The text behind the URL comes from the failed connection and can differ, so only the part up
    // to the colon is compared.
    EXPECT_NE(installError(lock, root.path()).find("GET http://127.0.0.1:1/models/sayo/c0ffee/encoder.mlmodelc/model.pt: "),
              std::string::npos);
    EXPECT_EQ(leftoverTemporaries(), 0u);
}

TEST_F(InstallerRig, ALargeFileArrivesBesideItsPlaceNeverInThePrivateTemporaryFolder) {
    // The private temporary folder lives in RAM on most desktops: this test allows it nothing,
    // while the file is eight times what a small budget there would hold.
    constexpr uintmax_t budget = 1 << 20;
    contents["sayo/encoder.mlmodelc/model.pt"] = std::string(8 * budget, 'e');
    // Size and hash have changed with the content, so lock and routes are built again; the route
    // set below then serves the file from disk.
    InstallerRig::SetUp();
    test::TempDir served;
    const auto& model = entry("sayo/encoder.mlmodelc/model.pt");
    test::writeFile(served / "model.pt", contents.at(model.relativeLocation()));
    hub.setRoute(hubTarget(model), {{"bodyFile", (served / "model.pt").string()}});

    uintmax_t mostInRuntime = 0;
    std::mutex seen;
    ModelInstaller::install(lock, root.path(), &ModelInstaller::fetch, [&](double) {
        std::lock_guard guard(seen);
        // Measured at each progress report, while the download is under way. Looking only
        // afterwards would miss a file that was there for a moment and then moved.
        mostInRuntime = std::max(mostInRuntime, bytesBelow(runtime.path()));
    });
    EXPECT_TRUE(ModelInstaller::isInstalled(lock, root.path()));
    EXPECT_EQ(test::readFile(root / model.relativeLocation()).size(), 8 * budget);
    EXPECT_EQ(mostInRuntime, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(runtime.path()));
}

TEST_F(InstallerRig, ASourceSendingMoreThanTheListedSizeIsCutOffAndLeavesNothing) {
    const auto& model = entry("sayo/encoder.mlmodelc/model.pt");
    // Offers 1 GiB where the lock lists 30 bytes.
    const nlohmann::json endless = {{"stream", {{"bytes", 1 << 30}}}};
    struct Case {
        std::string name;
        bool hubEndless;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"the mirror, the last source", false,
         "GET " + mirror.url(mirrorTarget(model)) + ": the answer is larger than the expected 30 bytes"},
        {"the hub: the mirror is asked", true, "no error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so files kept by one cannot spare the other a download.
        test::TempDir fresh;
        if (c.hubEndless) {
            hub.setRoute(hubTarget(model), endless);
            serve(mirror, mirrorTarget(model), 200, contents.at(model.relativeLocation()));
        } else {
            serve(hub, hubTarget(model), 404, "");
            mirror.setRoute(mirrorTarget(model), endless);
        }
        EXPECT_EQ(installError(lock, fresh.path()), c.outcome);
        // Some data is already on its way when the receiver gives up, so the bound is a generous
        // 64 MiB, still far below the 1 GiB offered.
        EXPECT_LT((c.hubEndless ? hub.bytesSent(hubTarget(model)) : mirror.bytesSent(mirrorTarget(model))), 64 << 20);
        if (c.hubEndless) {
            EXPECT_TRUE(ModelInstaller::isInstalled(lock, fresh.path()));
        } else {
            // The oversized file is the lock's first, so no other file has been staged and the
            // folder must hold no bytes at all.
            EXPECT_FALSE(std::filesystem::exists(fresh / model.relativeLocation()));
            EXPECT_EQ(bytesBelow(fresh.path()), 0u);
        }
        EXPECT_TRUE(std::filesystem::is_empty(runtime.path()));
    }
}

// The lock lists the encoder before meta.json, so the first file is fetched in full before the
// second one fails at both sources.
TEST_F(InstallerRig, InterruptedInstallFetchesOnlyWhatIsMissing) {
    const auto& model = entry("sayo/encoder.mlmodelc/model.pt");
    const auto& meta = entry("sayo/meta.json");
    serve(hub, hubTarget(meta), 503, "");
    serve(mirror, mirrorTarget(meta), 503, "");
    EXPECT_EQ(installError(lock, root.path()), "HTTP 503 for meta.json");
    // The first file waits verified in staging; nothing is in its final place yet.
    EXPECT_EQ(test::readFile(root / ".download/sayo/encoder.mlmodelc/model.pt"), contents.at(model.relativeLocation()));
    EXPECT_FALSE(std::filesystem::exists(root / "sayo/encoder.mlmodelc/model.pt"));
    EXPECT_FALSE(ModelInstaller::isInstalled(lock, root.path()));

    serveFromHub();
    EXPECT_EQ(installError(lock, root.path()), "no error");
    // Over both installs the encoder was fetched once, taken from staging the second time, and
    // meta.json asked for twice: the 503 and then the real file.
    EXPECT_EQ(hub.count(hubTarget(model)), 1u);
    EXPECT_EQ(hub.count(hubTarget(meta)), 2u);
    EXPECT_TRUE(ModelInstaller::isInstalled(lock, root.path()));
}

TEST_F(InstallerRig, StampWithALineEndReinstallsKeepingEveryFile) {
    ModelInstaller::install(lock, root.path(), &ModelInstaller::fetch, {});
    const size_t asked = hub.requests().size();
    // The stamp must equal the digest byte for byte; one extra line end makes the folder count as
    // not installed.
    test::writeFile(root / ".lock-sha256", lock.digest + "\n");
    EXPECT_FALSE(ModelInstaller::isInstalled(lock, root.path()));
    ModelInstaller::install(lock, root.path(), &ModelInstaller::fetch, {});
    // Files in place that still match the lock are kept, so only the stamp is written anew.
    EXPECT_EQ(hub.requests().size(), asked);
    EXPECT_EQ(test::readFile(root / ".lock-sha256"), lock.digest);

    // Sizes only are checked at launch; a changed lock digest makes the damaged file come back.
    test::writeFile(root / "sayo/meta.json", "{\"meta\":0}");
    EXPECT_TRUE(ModelInstaller::isInstalled(lock, root.path()));
    // A staging folder left behind marks an unfinished install. It makes isInstalled() false, and
    // the install that follows compares hashes, finds the damaged file and fetches it again.
    std::filesystem::create_directory(root / ".download");
    EXPECT_FALSE(ModelInstaller::isInstalled(lock, root.path()));
    ModelInstaller::install(lock, root.path(), &ModelInstaller::fetch, {});
    EXPECT_EQ(test::readFile(root / "sayo/meta.json"), contents.at("sayo/meta.json"));
}

TEST_F(InstallerRig, AStampThatIsANamedPipeIsNotInstalledAndNotWaitedOn) {
    ModelInstaller::install(lock, root.path(), &ModelInstaller::fetch, {});
    std::filesystem::remove(root / ".lock-sha256");
    // The pipe is given the right digest, so the refusal cannot come from its content, only from
    // its not being a regular file.
    test::FeedingPipe stamp(root / ".lock-sha256", lock.digest);
    EXPECT_FALSE(ModelInstaller::isInstalled(lock, root.path()));
}

TEST_F(InstallerRig, ARootThatDoesNotExistIsCreated) {
    // Two levels are missing here, "deep" and ".models" below it.
    const auto fresh = root / "deep/.models";
    ModelInstaller::install(lock, fresh, &ModelInstaller::fetch, {});
    EXPECT_TRUE(ModelInstaller::isInstalled(lock, fresh));
}

TEST_F(InstallerRig, AnInstallThatLeavesTheFolderNotInstalledFails) {
    // Made by hand, past the lock's own checks: the model's folder is the installer's staging
    // folder, so its files go when staging is cleared.
    ModelLock broken = lock;
    // The repo is left alone, so the hub still serves these files and the downloads succeed. What
    // fails is the check at the end, which finds them gone.
    for (auto& file : broken.files) file.model = ".download";
    EXPECT_EQ(installError(broken, root.path()), "the models folder is not complete after the install");
    EXPECT_FALSE(ModelInstaller::isInstalled(broken, root.path()));
}

// The stop is requested while the first file's fetch is returning, so that file arrives whole and
// the installer notices the request before it asks for the second.
TEST_F(InstallerRig, StopRequestEndsTheInstallBeforeTheNextFile) {
    std::stop_source stop;
    const auto fetchThenStop = [&](const ModelLock::File& file, const std::filesystem::path& folder,
                                   const ModelInstaller::ByteProgress& progress, std::stop_token token) {
        auto path = ModelInstaller::fetch(file, folder, progress, token);
        stop.request_stop();
        return path;
    };
    try {
        ModelInstaller::install(lock, root.path(), fetchThenStop, {}, stop.get_token());
        // Reached only if install() returns normally; without this line a missed stop would go
        // unseen here.
        ADD_FAILURE() << "the install went on";
    } catch (const ModelInstaller::Failure& failure) {
        EXPECT_EQ(failure.message(), "the model download was cancelled");
    }
    // One request for a lock of two files. With no stamp written, the folder does not pass for
    // installed.
    EXPECT_EQ(hub.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(root / ".lock-sha256"));
}

}  // namespace
}  // namespace tovik
