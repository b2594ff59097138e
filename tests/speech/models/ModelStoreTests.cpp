// The model store against a real HTTP hub on loopback: listings, downloads, verification,
// the manifest, concurrent fetches of one folder, redirects and the access token.
#include "speech/models/CurlTransport.h"
#include "speech/models/DownloadCoordinator.h"
#include "speech/models/ModelFileSystem.h"
#include "speech/models/ModelDistribution.h"
#include "speech/models/ModelStore.h"
#include "speech/models/ModelStoreError.h"
#include "speech/models/SHA256.h"
#include "tests/support/HttpRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace tovik {
namespace {

using test::ScopedEnvironment;

using test::HttpRig;
using test::TempDir;
using nlohmann::json;

// One file as the hub will show it. With lfs set, the listing carries the SHA-256 of the content;
// otherwise it carries a null entry and so no digest.
struct Published {
    std::string path;
    std::string content;
    bool lfs = true;
};

// A hub repository at one revision: its tree listing and a resolve route per file.
void publish(HttpRig& hub, const std::string& repo, const std::string& revision, const std::vector<Published>& files,
             json extraTree = json::array()) {
    json tree = json::array();
    // Each listing also holds a directory entry, which the store has to skip rather than try to
    // download.
    tree.push_back({{"type", "directory"}, {"path", "sub"}, {"size", 0}});
    for (const auto& file : files) {
        json item = {{"type", "file"}, {"path", file.path}, {"size", file.content.size()}};
        item["lfs"] = file.lfs ? json{{"oid", SHA256::hash(std::string_view(file.content))}} : json(nullptr);
        tree.push_back(item);
        hub.setRoute("/" + repo + "/resolve/" + revision + "/" + file.path, {{"body", file.content}});
    }
    // Extra entries are listed but get no resolve route, which suits entries the store must refuse
    // before downloading.
    for (const auto& item : extraTree) tree.push_back(item);
    // The query string is part of the route's key, so a listing asked for without it would not be
    // found.
    hub.setRoute("/api/models/" + repo + "/tree/" + revision + "?recursive=true", {{"body", tree.dump()}});
}

// The lengths matter: 10 and 30 bytes give the total of 40 seen in the progress checks and the
// sizes quoted in the error messages.
const std::string tenBytes = "0123456789";
const std::string thirtyBytes = "abcdefghijklmnopqrstuvwxyz0123";

// Every regular file below the folder, relative to it.
std::vector<std::string> filesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    // With an error code, a folder that does not exist yields an empty list instead of an
    // exception.
    std::error_code ignored;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder, ignored)) {
        if (item.is_regular_file()) files.push_back(std::filesystem::relative(item.path(), folder).string());
    }
    return files;
}

// Turns the outcome into text, so that an action which unexpectedly succeeds fails the comparison
// with "no error".
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// One hub, one empty cache folder and a store joining them, fresh for each test. The store is
// built from the other two, so it has to be declared after them.
struct StoreFixture : ::testing::Test {
    HttpRig hub;
    TempDir cache;
    ModelStore store{std::make_shared<CurlTransport>(), std::make_shared<ModelFileSystem>(cache.path().string()),
                     hub.url()};
    // "a.bin" names a single file; the trailing slash makes "sub/" stand for everything listed
    // below that folder.
    ModelRequest request{"owner/name", "v1", {"a.bin", "sub/"}, std::nullopt};

    // Some tests call this again by hand to put the intact routes back. It does not touch the
    // cache folder.
    void SetUp() override { publish(hub, "owner/name", "v1", {{"a.bin", tenBytes}, {"sub/b.bin", thirtyBytes}}); }
    std::string folder() const { return (cache.path() / "corvent-models/owner/name/v1").string(); }
    std::string treeTarget() const { return "/api/models/owner/name/tree/v1?recursive=true"; }
};


TEST_F(StoreFixture, FetchReportsProgressWritesManifestAndAsksNothingOnceComplete) {
    std::vector<DownloadProgress> seen;
    const StoredModel model = store.fetch(request, [&](const DownloadProgress& p) { seen.push_back(p); });
    EXPECT_EQ(model.rootPath(), folder());
    EXPECT_EQ(test::readFile(folder() + "/a.bin"), tenBytes);
    EXPECT_EQ(test::readFile(folder() + "/sub/b.bin"), thirtyBytes);
    ASSERT_GE(seen.size(), 3u);
    // The total is known from the listing, so it is reported before the first byte arrives.
    EXPECT_EQ(seen.front(), (DownloadProgress{0, 40}));
    // The mark after a.bin is complete and before b.bin adds to it.
    EXPECT_NE(std::find(seen.begin(), seen.end(), DownloadProgress{10, 40}), seen.end());
    EXPECT_EQ(seen.back(), (DownloadProgress{40, 40}));
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].completedBytes, seen[i].completedBytes);
    // The R lines keep the request as it was made, "sub/" included, while the F lines name the
    // files it stood for.
    EXPECT_EQ(test::readFile(folder() + "/.krv-meta/manifest"),
              "KRV1\nR\ta.bin\nR\tsub/\nF\ta.bin\t10\t" + SHA256::hash(std::string_view(tenBytes)) + "\nF\tsub/b.bin\t30\t" +
                  SHA256::hash(std::string_view(thirtyBytes)));
    // A download grows under the bookkeeping folder as a .part file, and none may remain once the
    // file is in place.
    EXPECT_FALSE(std::filesystem::exists(folder() + "/.krv-meta/sub/b.bin.part"));

    const size_t requestsBefore = hub.requests().size();
    seen.clear();
    store.fetch(request, [&](const DownloadProgress& p) { seen.push_back(p); });
    // The manifest and the files on disk settle it: no listing is requested, and the only report
    // is the full 40 of 40.
    EXPECT_EQ(hub.requests().size(), requestsBefore);
    EXPECT_EQ(seen, (std::vector<DownloadProgress>{{40, 40}}));
    EXPECT_TRUE(store.isComplete(request));
}

TEST_F(StoreFixture, FlippedByteRedownloadsOnlyThatFile) {
    store.fetch(request, {});
    std::string damaged = thirtyBytes;
    // Turns 'f' (0x66) into 'g' (0x67). The length stays 30, so only hashing the content can
    // notice it.
    damaged[5] ^= 1;
    test::writeFile(folder() + "/sub/b.bin", damaged);
    EXPECT_FALSE(store.isComplete(request));
    store.fetch(request, {});
    EXPECT_EQ(test::readFile(folder() + "/sub/b.bin"), thirtyBytes);
    // Counts cover the whole test: a.bin was fetched once, b.bin and the listing twice.
    EXPECT_EQ(hub.count("/owner/name/resolve/v1/a.bin"), 1u);
    EXPECT_EQ(hub.count("/owner/name/resolve/v1/sub/b.bin"), 2u);
    EXPECT_EQ(hub.count(treeTarget()), 2u);
}

TEST_F(StoreFixture, ReorderedRequestRewritesTheManifestKeepingVerifiedFiles) {
    store.fetch(request, {});
    ModelRequest reordered = request;
    reordered.files = {"sub/", "a.bin"};
    // The requested names are compared in order, so the same two files in another order do not
    // match the manifest.
    EXPECT_FALSE(store.isComplete(reordered));
    store.fetch(reordered, {});
    EXPECT_TRUE(store.isComplete(reordered));
    // A folder holds one manifest, and the rewrite has replaced the request it was made for.
    EXPECT_FALSE(store.isComplete(request));
    // The files are checked against the new listing and kept, so changing the order costs a
    // listing but no download.
    EXPECT_EQ(hub.count("/owner/name/resolve/v1/a.bin"), 1u);
    EXPECT_EQ(hub.count("/owner/name/resolve/v1/sub/b.bin"), 1u);

    EXPECT_EQ(store.cachedRevisions("owner/name"), std::vector<std::string>{"v1"});
    EXPECT_EQ(store.cachedDirectories("owner/name"), std::vector<std::string>{folder()});
    // With the hub's refs unreachable, the newest matching cached revision is taken.
    publish(hub, "owner/name", "v1.4.0", {{"a.bin", tenBytes}});
    // Puts a second revision into the cache beside v1, for the fallback below to choose from.
    store.fetch({"owner/name", "v1.4.0", {"a.bin"}, std::nullopt}, {});
    EXPECT_EQ(store.resolve("owner/name", RevisionRequirement::from("v1.2")), "v1.4.0");
    // No cached revision satisfies v2, so the minimum itself is returned.
    EXPECT_EQ(store.resolve("owner/name", RevisionRequirement::from("v2")), "v2");
}

TEST_F(StoreFixture, ConcurrentFetchesOfOneFolderDownloadOnce) {
    // The delay holds the first fetch open for half a second; the second caller starts 150 ms in
    // and so finds it under way.
    hub.setRoute("/owner/name/resolve/v1/a.bin", {{"body", tenBytes}, {"delay", 0.5}});
    std::vector<std::string> roots(2);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < 2; ++i) {
        callers.emplace_back([&, i] {
            // Each caller has its own store, transport and file system, so the joining cannot rest
            // on a shared store object, only on the common folder.
            ModelStore own{std::make_shared<CurlTransport>(), std::make_shared<ModelFileSystem>(cache.path().string()),
                           hub.url()};
            roots[i] = own.fetch(request, {}).rootPath();
        });
        if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(roots[0], folder());
    EXPECT_EQ(roots[1], folder());
    EXPECT_EQ(hub.count(treeTarget()), 1u);
    EXPECT_EQ(hub.count("/owner/name/resolve/v1/a.bin"), 1u);
}

// Polls `done` from this thread until it holds; false when ten seconds pass first.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the clock, so one that already holds returns true without
    // sleeping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(DownloadCoordinator, JoinedCallersShareOneFailureAndTheNextCallRunsAgain) {
    // The coordinator is shared by the whole process, so the folder used as key must not be in use
    // by another test.
    auto& coordinator = DownloadCoordinator::shared();
    std::atomic<int> runs = 0;
    std::atomic<bool> released = false;
    // The run fails only once the test releases it, so the second caller surely finds it under way.
    const auto failing = [&]() -> StoredModel {
        ++runs;
        // Wakes the test thread, which waits below for runs to leave 0.
        runs.notify_all();
        released.wait(false);
        throw ModelStoreError::io("hub down");
    };
    std::vector<std::string> errors(2);
    const auto caller = [&](size_t i) {
        return std::thread([&, i] { errors[i] = errorOf([&] { coordinator.run("/models/x", failing); }); });
    };
    std::thread first = caller(0);
    // The second caller may start only when the first one's run is under way; otherwise it could
    // become the one that runs.
    runs.wait(0);
    std::thread second = caller(1);
    // Counts the callers waiting on someone else's run, not the one running it, hence 1 with two
    // callers.
    EXPECT_TRUE(eventually([&] { return coordinator.joinedCallers("/models/x") == 1; }));
    // The value has to change before the notification: a waiter that wakes and still reads false
    // goes back to waiting.
    released = true;
    released.notify_all();
    first.join();
    second.join();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(errors, (std::vector<std::string>{"hub down", "hub down"}));
    // A failure is not remembered. The next call for the same folder runs its own action, which
    // brings runs to 2.
    EXPECT_EQ(coordinator.run("/models/x", [&] { ++runs; return StoredModel("/models/x"); }).rootPath(), "/models/x");
    EXPECT_EQ(runs, 2);
}

TEST_F(StoreFixture, FailuresNameTheFileAndTheStatus) {
    const std::string tree = hub.url(treeTarget());
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string message;
    };
    // Each case breaks one thing and gives the exact message. Size is compared before the digest:
    // the 29-byte body is reported as a size error although its hash is wrong too, and only the
    // body of the right length gets as far as the sha256 message.
    const std::vector<Case> cases = {
        {"listing 404", [&] { hub.setRoute(treeTarget(), {{"status", 404}}); }, "tree " + tree + ": HTTP 404"},
        {"file missing from the repository",
         [&] { publish(hub, "owner/name", "v1", {{"a.bin", tenBytes}}); },
         "owner/name/sub/ is not in the repo at that revision"},
        {"download 500",
         [&] { hub.setRoute("/owner/name/resolve/v1/a.bin", {{"status", 500}, {"body", "oops"}}); },
         "GET " + hub.url("/owner/name/resolve/v1/a.bin") + ": HTTP 500"},
        {"short body",
         [&] { hub.setRoute("/owner/name/resolve/v1/sub/b.bin", {{"body", thirtyBytes.substr(1)}}); },
         "integrity check failed for sub/b.bin: size 29 != 30"},
        {"wrong bytes",
         [&] { hub.setRoute("/owner/name/resolve/v1/sub/b.bin", {{"body", std::string(30, 'x')}}); },
         "integrity check failed for sub/b.bin: sha256 mismatch"},
        {"unsafe listing path",
         [&] {
             // The path begins with "sub/", so matching on the requested prefix alone would select
             // it; the ".." parts are what must get it refused.
             publish(hub, "owner/name", "v1", {{"a.bin", tenBytes}, {"sub/b.bin", thirtyBytes}},
                     json::array({{{"type", "file"}, {"path", "sub/../../escape"}, {"size", 1}}}));
         },
         "unsafe tree entry: sub/../../escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the routes, but the cache carries over from case to case. A file that was
        // downloaded and verified is not requested again, so a case that breaks a.bin has to come
        // before the ones that let it through.
        SetUp();
        c.prepare();
        EXPECT_EQ(errorOf([&] { store.fetch(request, {}); }), c.message);
        EXPECT_FALSE(store.isComplete(request));
        EXPECT_FALSE(std::filesystem::exists(folder() + "/.krv-meta/sub/b.bin.part"));
        // b.bin may be absent or intact, but a body that failed verification must not end up under
        // its final name.
        EXPECT_FALSE(std::filesystem::exists(folder() + "/sub/b.bin") &&
                     test::readFile(folder() + "/sub/b.bin") != thirtyBytes);
    }
    EXPECT_FALSE(std::filesystem::exists(cache.path() / "corvent-models/owner/escape"));
    // A requested path with ".." is refused as an invalid request, with a message that does not
    // name the path.
    EXPECT_EQ(errorOf([&] { store.fetch({"owner/name", "v1", {"../x"}, std::nullopt}, {}); }),
              "invalid model specification");
}

TEST_F(StoreFixture, ListingsPastTheTransportsLimitsFailAndLeaveNothing) {
    CurlTransport::Limits limits;
    // 64 << 10 is 65536, the number quoted in the message of the endless case.
    limits.listingBytes = 64 << 10;
    // Applies to the whole listing, not to a pause between bytes, so a steady trickle cannot
    // extend it.
    limits.listingDeadline = std::chrono::seconds(1);
    ModelStore bounded{std::make_shared<CurlTransport>(limits), std::make_shared<ModelFileSystem>(cache.path().string()),
                       hub.url()};
    const std::string item = R"({"type":"file","path":"a.bin","size":10},)";
    struct Case {
        std::string name;
        json stream;
        std::string message;
    };
    const std::vector<Case> cases = {
        // A gigabyte at full speed: only the size limit can stop it.
        {"endless", {{"head", "["}, {"repeat", item}, {"bytes", 1 << 30}},
         "tree " + hub.url(treeTarget()) + ": the answer is larger than 65536 bytes"},
        // A byte every 50 ms never trips the idle time-out: only the deadline can stop it.
        {"trickle", {{"head", "["}, {"repeat", " "}, {"interval", 0.05}, {"seconds", 60}},
         "GET " + hub.url(treeTarget()) + ": no complete answer within 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The redirect gives each case its own target, so its bytes are counted apart. The
        // messages still quote the address first asked for.
        hub.setRoute(treeTarget(), {{"status", 302}, {"headers", {{"Location", "/listing/" + c.name}}}});
        hub.setRoute("/listing/" + c.name, {{"stream", c.stream}});
        EXPECT_EQ(errorOf([&] { bounded.fetch(request, {}); }), c.message);
        // Data already buffered on the way counts as sent, so the bound is loose: 64 MiB, still
        // far below the gigabyte on offer.
        EXPECT_LT(hub.bytesSent("/listing/" + c.name), 64 << 20);
        EXPECT_FALSE(bounded.isComplete(request));
        // Only regular files are counted; empty folders may remain.
        EXPECT_EQ(filesBelow(folder()), std::vector<std::string>{});
    }
}

// A body that is too long is stopped by the transport during the transfer, with its own message.
// One that is too short is found afterwards by the size check, as in the failure cases above.
TEST_F(StoreFixture, DownloadStopsOnceMoreThanTheListedSizeArrives) {
    struct Case {
        std::string name;
        json answer;
    };
    const std::vector<Case> cases = {
        {"endless", {{"stream", {{"bytes", 1 << 30}}}}},
        // A gigabyte announced as the body's length.
        {"announced", {{"stream", {{"bytes", 1 << 30}, {"length", 1 << 30}}}}},
        {"longer", {{"body", tenBytes + "!"}}},  // one byte more than listed
    };
    const std::string fileTarget = "/owner/name/resolve/v1/a.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Replaces the a.bin route that SetUp has just published, so the limit of 10 bytes must
        // also hold behind a redirect.
        hub.setRoute(fileTarget, {{"status", 302}, {"headers", {{"Location", "/file/" + c.name}}}});
        hub.setRoute("/file/" + c.name, c.answer);
        EXPECT_EQ(errorOf([&] { store.fetch(request, {}); }),
                  "GET " + hub.url(fileTarget) + ": the answer is larger than the expected 10 bytes");
        // Only streamed answers are large enough for the amount sent to say anything; the third
        // case is just 11 bytes.
        if (c.answer.contains("stream")) {
            EXPECT_LT(hub.bytesSent("/file/" + c.name), 64 << 20);
        }
        EXPECT_FALSE(store.isComplete(request));
        EXPECT_EQ(filesBelow(folder()), std::vector<std::string>{});
    }
}

TEST_F(StoreFixture, FailedDownloadNeverReplacesAGoodFile) {
    store.fetch(request, {});
    // The hub now lists other bytes for b.bin but serves a damaged copy of them.
    const std::string newer = std::string(30, 'n');
    // The digest in the listing changes, so the b.bin on disk no longer matches and has to be
    // fetched again. Both variants are 30 bytes long, so the size check passes and the digest
    // decides.
    publish(hub, "owner/name", "v1", {{"a.bin", tenBytes}, {"sub/b.bin", newer}});
    hub.setRoute("/owner/name/resolve/v1/sub/b.bin", {{"body", std::string(30, 'm')}});
    // Without this damage the stored manifest would still hold, and fetch would return without
    // asking the hub for the new listing.
    std::string damaged = tenBytes;
    damaged[0] = 'X';
    test::writeFile(folder() + "/a.bin", damaged);
    EXPECT_NE(errorOf([&] { store.fetch(request, {}); }).find("sha256 mismatch"), std::string::npos);
    // The old b.bin survives because the new bytes are verified before they take its place.
    EXPECT_EQ(test::readFile(folder() + "/sub/b.bin"), thirtyBytes);
    // Files verified before the failure stay for the next attempt.
    EXPECT_EQ(test::readFile(folder() + "/a.bin"), tenBytes);
}

TEST_F(StoreFixture, TenRedirectsAreFollowedTheEleventhFails) {
    // Lays a trail of redirects from the file's route to /final. With 10 hops it runs through
    // /hop1 to /hop9, and the tenth redirect leads to /final; with 11 there is also a /hop10.
    const auto chain = [&](int hops, const std::string& file) {
        for (int i = 0; i < hops; ++i) {
            const std::string next = i + 1 == hops ? "/final" : "/hop" + std::to_string(i + 1);
            hub.setRoute(i == 0 ? "/owner/name/resolve/v1/" + file : "/hop" + std::to_string(i),
                         {{"status", 302}, {"headers", {{"Location", next}}}});
        }
        hub.setRoute("/final", {{"body", file == "a.bin" ? tenBytes : thirtyBytes}});
    };
    chain(10, "a.bin");
    store.fetch(request, {});
    EXPECT_EQ(hub.count("/final"), 1u);

    // A new cache is needed: in the first one a.bin is already verified, so the longer chain would
    // never be requested.
    TempDir other;
    ModelStore fresh{std::make_shared<CurlTransport>(), std::make_shared<ModelFileSystem>(other.path().string()),
                     hub.url()};
    chain(11, "a.bin");
    EXPECT_EQ(errorOf([&] { fresh.fetch(request, {}); }),
              "GET " + hub.url("/owner/name/resolve/v1/a.bin") + ": more than 10 redirects");
}

TEST_F(StoreFixture, TokenGoesOnlyToTheHubsOwnOrigin) {
    HttpRig elsewhere;
    // Names the hub as the origin that may receive the token. The endpoint passed to the store's
    // constructor is not what authorizationHeader goes by, since that static call gets only a URL.
    ScopedEnvironment endpoint("TOVIK_HUB_ENDPOINT", hub.url());
    ScopedEnvironment token("HF_TOKEN", "secret-token");
    hub.setRoute("/owner/name/resolve/v1/a.bin", {{"status", 302}, {"headers", {{"Location", "/same/a.bin"}}}});
    hub.setRoute("/same/a.bin", {{"body", tenBytes}});
    // b.bin travels from the hub to the other server and back to the hub, while a.bin above stays
    // on the hub throughout.
    hub.setRoute("/owner/name/resolve/v1/sub/b.bin",
                 {{"status", 307}, {"headers", {{"Location", elsewhere.url("/b.bin")}}}});
    elsewhere.setRoute("/b.bin", {{"status", 302}, {"headers", {{"Location", hub.url("/back/b.bin")}}}});
    hub.setRoute("/back/b.bin", {{"body", thirtyBytes}});
    store.fetch(request, {});

    const auto authorization = [](const json& request) {
        return request["headers"].contains("Authorization") ? request["headers"]["Authorization"].get<std::string>()
                                                            : std::string("none");
    };
    std::map<std::string, std::string> seen;
    // Keyed by target, so a repeated request would overwrite the earlier one; here each target is
    // asked for once.
    for (const auto& request : hub.requests()) seen[request["target"]] = authorization(request);
    for (const auto& request : elsewhere.requests()) seen["elsewhere " + request["target"].get<std::string>()] = authorization(request);
    EXPECT_EQ(seen[treeTarget()], "Bearer secret-token");
    EXPECT_EQ(seen["/owner/name/resolve/v1/a.bin"], "Bearer secret-token");
    // A redirect within the same origin keeps the token.
    EXPECT_EQ(seen["/same/a.bin"], "Bearer secret-token");
    EXPECT_EQ(seen["/owner/name/resolve/v1/sub/b.bin"], "Bearer secret-token");
    // Once the download has left the hub's origin, the token never comes back.
    EXPECT_EQ(seen["elsewhere /b.bin"], "none");
    // Checking each URL by itself would send the token here again, as this is the hub's own
    // address. The transport has to remember that the chain left it.
    EXPECT_EQ(seen["/back/b.bin"], "none");

    EXPECT_EQ(CurlTransport::authorizationHeader(elsewhere.url("/x")), std::nullopt);
    // The bare endpoint, with no path behind it, gets no header either.
    EXPECT_EQ(CurlTransport::authorizationHeader(hub.url()), std::nullopt);
    // An empty token counts as none, so no header with an empty value is sent.
    ScopedEnvironment empty("HF_TOKEN", "");
    EXPECT_EQ(CurlTransport::authorizationHeader(hub.url("/x")), std::nullopt);
}

TEST_F(StoreFixture, RepositorySuffixGoesIntoURLsButNotIntoTheCache) {
    ScopedEnvironment suffix("KRV_HF_REPO_SUFFIX", "-linux");
    publish(hub, "owner/name-linux", "v1", {{"a.bin", tenBytes}, {"sub/b.bin", thirtyBytes}});
    // The cache folder keeps the plain repository name, so a model is found at the same path with
    // or without a suffix.
    EXPECT_EQ(store.fetch(request, {}).rootPath(), folder());
    EXPECT_EQ(store.tagsURL("owner/name"), hub.url("/api/models/owner/name-linux/refs"));
}

TEST_F(StoreFixture, ListingsKeepFilesOnlyAndReadTags) {
    CurlTransport transport;
    hub.setRoute("/tree", {{"body", json::array({{{"type", "directory"}, {"path", "d"}, {"size", 0}},
                                                 {{"type", "file"}, {"path", "d/x"}, {"size", 3}, {"lfs", nullptr}},
                                                 {{"type", "file"}, {"path", "y"}, {"size", 4}, {"lfs", {{"oid", "ab"}}}}})
                                         .dump()}});
    // The directory is dropped, a null lfs entry becomes an absent digest, and an oid becomes the
    // digest.
    EXPECT_EQ(transport.listTree(hub.url("/tree")),
              (std::vector<RemoteEntry>{{"d/x", 3, std::nullopt}, {"y", 4, std::string("ab")}}));
    hub.setRoute("/nosize", {{"body", R"([{"type":"file","path":"x"}])"}});
    // An entry without a size fails the whole listing with the JSON library's own exception, not
    // with a ModelStoreError, so callers must not catch only the latter.
    EXPECT_THROW(transport.listTree(hub.url("/nosize")), nlohmann::json::exception);
    hub.setRoute("/refs", {{"body", R"({"tags":[{"name":"v1.0.0"},{"name":"v1.2.0"}]})"}});
    hub.setRoute("/norefs", {{"body", "{}"}});
    EXPECT_EQ(transport.listTags(hub.url("/refs")), (std::vector<std::string>{"v1.0.0", "v1.2.0"}));
    // An answer without a tags key means no tags and is not an error.
    EXPECT_TRUE(transport.listTags(hub.url("/norefs")).empty());
    EXPECT_EQ(errorOf([&] { transport.listTags("not a url"); }), "bad url: not a url");

    hub.setRoute("/api/models/owner/name/refs", {{"body", R"({"tags":[{"name":"v1.0.0"},{"name":"v1.3.0"},{"name":"v2.0.0"}]})"}});
    // v1.0.0 is below the minimum and v2.0.0 has a higher major number, which leaves v1.3.0. Here
    // the refs route answers, so the cache, which is empty, is not needed.
    EXPECT_EQ(store.resolve("owner/name", RevisionRequirement::from("v1.1")), "v1.3.0");
}

TEST_F(StoreFixture, DownloadProgressComesInSteps) {
    CurlTransport transport;
    const auto big = cache / "big.bin";
    test::writeFile(big, std::string(1300000, 'b'));
    hub.setRoute("/big", {{"bodyFile", big.string()}});
    std::vector<int64_t> counts;
    // Without an expected size there is no length limit, and the counts passed to the callback are
    // running totals.
    transport.download(hub.url("/big"), (cache / "copy.bin").string(), std::nullopt, [&](int64_t n) { counts.push_back(n); });
    EXPECT_EQ(test::readFile(cache / "copy.bin").size(), 1300000u);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), 1300000);
    int64_t previous = 0;
    // The last report is left out because it brings whatever remains. Two full steps make 1048576
    // bytes, leaving 251424 for the end.
    for (size_t i = 0; i + 1 < counts.size(); ++i) {
        EXPECT_GE(counts[i] - previous, 524288);
        previous = counts[i];
    }
    // 1300000 bytes have room for two steps of at least 524288, plus the final report.
    EXPECT_LE(counts.size(), 3u);
}

TEST_F(StoreFixture, DownloadIntoAMissingFolderFailsWithTheSystemError) {
    CurlTransport transport;
    const std::string message =
        errorOf([&] { transport.download(hub.url("/owner/name/resolve/v1/a.bin"), (cache / "no/such/file").string(), 10, {}); });
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

TEST_F(StoreFixture, DistributionFillsAnIncompleteFolderFromTheHub) {
    // The distribution creates its own store, so the hub's address has to come from the
    // environment instead of a constructor argument.
    ScopedEnvironment endpoint("TOVIK_HUB_ENDPOINT", hub.url());
    TempDir local;
    // Present and correct but without a manifest: the store is expected to verify it and keep it.
    test::writeFile(local / "a.bin", tenBytes);
    const ModelDistribution distribution{"owner/name", "v1", {{ModelPlatform::apple, {"a.bin", "sub/"}}}, {}};
    EXPECT_FALSE(distribution.isCached(local.path().string(), cache.path().string()));
    const StoredModel model = distribution.fetch(local.path().string(), cache.path().string(), {});
    // The local folder is filled in place; the cache root passed along does not become the model's
    // location.
    EXPECT_EQ(model.rootPath(), local.path().string());
    EXPECT_EQ(test::readFile(local / "sub/b.bin"), thirtyBytes);
    // From now on the folder carries bookkeeping, so the isCached call below is answered by the
    // store from this manifest.
    EXPECT_TRUE(std::filesystem::exists(local / ".krv-meta/manifest"));
    // The a.bin placed by hand matched the listing, so only b.bin was downloaded.
    EXPECT_EQ(hub.count("/owner/name/resolve/v1/a.bin"), 0u);
    EXPECT_TRUE(distribution.isCached(local.path().string(), cache.path().string()));
}

}  // namespace
}  // namespace tovik
