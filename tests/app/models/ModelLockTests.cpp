#include "app/models/DirectConfig.h"
#include "app/models/ModelLock.h"
#include "speech/models/SHA256.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovik {
namespace {

const std::string digest64(64, 'a');

std::string lockWith(const std::string& model, const std::string& path, const std::string& sha = digest64) {
    nlohmann::json lock;
    lock[model] = {{"repo", "corvent-labs/sayo"}, {"commit", "c1"}, {"files", {{path, {{"size", 3}, {"sha256", sha}}}}}};
    return lock.dump();
}

std::string relativeLocations(const ModelLock& lock) {
    std::string joined;
    for (const auto& file : lock.files) joined += (joined.empty() ? "" : " ") + file.relativeLocation();
    return joined;
}

TEST(ModelLock, OrdersByModelThenPathAndIsIdentifiedByItsOwnBytes) {
    const std::string shuffled = R"({"b": {"repo": "r", "commit": "c", "files": {"z": {"size": 1, "sha256": ")" + digest64 +
                                 R"("}, "y": {"size": 2, "sha256": ")" + digest64 +
                                 R"("}}}, "a": {"extra": 1, "repo": "r", "commit": "c", "files": {"z": {"size": 0, "sha256": ")" +
                                 digest64 + R"("}, "y": {"size": 4, "sha256": ")" + digest64 + R"("}}}})";
    const ModelLock lock = ModelLock::parse(shuffled);
    EXPECT_EQ(relativeLocations(lock), "a/y a/z b/y b/z");
    EXPECT_EQ(lock.digest, SHA256::hash(std::string_view(shuffled)));
    EXPECT_EQ(lock.totalSize(), 7);

    const ModelLock reformatted = ModelLock::parse(nlohmann::json::parse(shuffled).dump(2));
    EXPECT_EQ(reformatted.files, lock.files);
    EXPECT_NE(reformatted.digest, lock.digest);
}

TEST(ModelLock, RefusesPathsAndNamesThatLeaveTheirFolder) {
    struct Case {
        std::string model, path, sha;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"sayo", "a/../b", digest64, false}, {"sayo", "..", digest64, false},   {"sayo", "", digest64, false},
        {"sayo", "/a", digest64, false},     {"sayo", "..a/b", digest64, true}, {"sayo", "a/.../b", digest64, true},
        {"sayo", "a//b", digest64, true},    {"a/b", "x", digest64, false},     {"..", "x", digest64, false},
        {".", "x", digest64, false},         {"", "x", digest64, false},        {"sayo", "x", std::string(63, 'a'), false},
        {"sayo", "x", std::string(65, 'a'), false}, {"sayo", "x", std::string(64, 'A'), true},
        // The installer's own items, and the engine's cache folder that every install removes.
        {".download", "x", digest64, false}, {".lock-sha256", "x", digest64, false},
        {"sayo", ".krv-meta/manifest", digest64, false}, {"sayo", "./.krv-meta/x", digest64, false},
        {"sayo", "a/.krv-meta", digest64, true}, {".models", "x", digest64, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model + " | " + c.path);
        if (c.valid) {
            EXPECT_NO_THROW(ModelLock::parse(lockWith(c.model, c.path, c.sha)));
        } else {
            EXPECT_THROW(ModelLock::parse(lockWith(c.model, c.path, c.sha)), ModelLock::Invalid);
        }
    }
    EXPECT_THROW(ModelLock::parse("{}"), ModelLock::Invalid);
    EXPECT_THROW(ModelLock::parse(R"({"a/b": {"repo": "r", "commit": "c", "files": {}}})"), ModelLock::Invalid);
    EXPECT_THROW(ModelLock::parse(R"({"a": {"repo": "r", "files": {}}})"), nlohmann::json::exception);
    EXPECT_THROW(ModelLock::parse(R"({"a": {"repo": "r", "commit": "c", "files": {"x": {"size": "3", "sha256": "s"}}}})"),
                 nlohmann::json::exception);
    EXPECT_THROW(ModelLock::parse("not json"), nlohmann::json::exception);
}

TEST(ModelLock, RefusesNegativeSizesAndSizesThatAddUpPast64Bits) {
    const auto withSizes = [](const std::vector<int64_t>& sizes) {
        nlohmann::json lock;
        lock["sayo"] = {{"repo", "r"}, {"commit", "c"}, {"files", nlohmann::json::object()}};
        for (size_t i = 0; i < sizes.size(); ++i)
            lock["sayo"]["files"]["f" + std::to_string(i)] = {{"size", sizes[i]}, {"sha256", digest64}};
        return lock.dump();
    };
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    EXPECT_THROW(ModelLock::parse(withSizes({10, -1})), ModelLock::Invalid);
    EXPECT_THROW(ModelLock::parse(withSizes({most, 1})), ModelLock::Invalid);
    EXPECT_THROW(ModelLock::parse(withSizes({most / 2 + 1, most / 2 + 1})), ModelLock::Invalid);
    EXPECT_EQ(ModelLock::parse(withSizes({most - 1, 1})).totalSize(), most);
    EXPECT_EQ(ModelLock::parse(withSizes({0})).totalSize(), 0);
}

TEST(ModelLock, SourcesAreTheHubThenTheMirrorWithEncodedPaths) {
    ::setenv("TOVIK_HUB_ENDPOINT", "https://hub.example", 1);
    ::setenv("TOVIK_MIRROR_ENDPOINT", "https://mirror.example/", 1);
    const ModelLock lock = ModelLock::parse(lockWith("sayo", "dir/a b.json"));
    EXPECT_EQ(lock.files[0].sources(),
              (std::vector<std::string>{"https://hub.example/corvent-labs/sayo/resolve/c1/dir/a%20b.json",
                                        "https://mirror.example/models/sayo/c1/dir/a%20b.json"}));
    ::unsetenv("TOVIK_HUB_ENDPOINT");
    ::unsetenv("TOVIK_MIRROR_ENDPOINT");
}

TEST(ModelLock, BundledLockIsNoneWhenMissingOrBroken) {
    test::TempDir dir;
    EXPECT_EQ(ModelLock::bundled(dir / "models.lock.json"), std::nullopt);
    test::writeFile(dir / "models.lock.json", "{}");
    EXPECT_EQ(ModelLock::bundled(dir / "models.lock.json"), std::nullopt);
    test::writeFile(dir / "models.lock.json", lockWith("sayo", "x"));
    ::setenv("TOVIK_RESOURCES", dir.path().c_str(), 1);
    ASSERT_TRUE(ModelLock::bundled().has_value());
    EXPECT_EQ(ModelLock::bundled()->files.size(), 1u);
    ::unsetenv("TOVIK_RESOURCES");
}

TEST(ModelLock, BundledLockThatIsANamedPipeIsNoneAndNotWaitedOn) {
    test::TempDir dir;
    test::FeedingPipe pipe(dir / "models.lock.json", lockWith("sayo", "x"));
    EXPECT_EQ(ModelLock::bundled(dir / "models.lock.json"), std::nullopt);
}

TEST(DirectConfig, LocalizedFormatsOnlyWithArguments) {
    EXPECT_EQ(DirectConfig::localized("missing.key", "Nog %@ te gaan"), "Nog %@ te gaan");
    EXPECT_EQ(DirectConfig::localized("models.menu.downloading", "Spraakmodellen downloaden… %@", {"42%"}),
              "Spraakmodellen downloaden… 42%");
    EXPECT_EQ(DirectConfig::localized("k", "%2$@ en %1$@, 100%%", {"a", "b"}), "b en a, 100%");
}

}  // namespace
}  // namespace tovik
