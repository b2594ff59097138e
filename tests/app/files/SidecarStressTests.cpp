#include "app/files/MarkersQueue.h"
#include "app/files/RecordingSidecar.h"
#include "tests/support/RecordingFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <csignal>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;
using nlohmann::json;
namespace fs = std::filesystem;

namespace tovik::test {

namespace {

// With a member of another writer, which every rewrite must keep.
const std::string initialSidecar = recordingSidecar(R"(,"peer":"x")");
const sys_seconds created = recordingCreated;

// A folder on tmpfs when there is one: the rounds then cost no disk syncs, and the files,
// renames and locks are the same.
class FastFolder {
public:
    FastFolder() {
        if (fs::is_directory("/dev/shm")) {
            std::string pattern = "/dev/shm/tovik-stress-XXXXXX";
            if (::mkdtemp(pattern.data())) path_ = pattern;
        }
        if (path_.empty()) path_ = fallback_.path();
    }
    ~FastFolder() {
        std::error_code ec;
        if (path_ != fallback_.path()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    TempDir fallback_;
    fs::path path_;
};

}  // namespace

TEST(SidecarStress, ConcurrentWritersOfOneFolderLoseNoMarkerAndKeepCreated) {
    FastFolder dir;
    const fs::path folder = dir / "Talk";
    fs::create_directory(folder);
    writeFile(folder / ".tovik.json", initialSidecar);
    const fs::path file = folder / sidecarFileName;
    constexpr int threads = 4;
    constexpr int rounds = 200;
    std::atomic<int> failures{0};
    std::atomic<int> errors{0};
    MarkersQueue markers;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const char* colors[] = {"orange", "yellow", "green", "blue", "purple", "navy"};
            for (int r = 0; r < rounds; ++r) {
                try {
                    updateSidecarDictionary(file, false, sys_seconds{}, [&](json& d) {
                        d["color"] = colors[(t + r) % 6];
                        return true;
                    });
                    const double at = static_cast<double>(t * rounds + r) * 2.0;
                    markers.enqueueChange(folder, [at](Markers& m) { m.add(at); },
                                          [&](const std::exception_ptr&) { ++failures; });
                    updateSidecarDictionary(file, true, std::nullopt,
                                            [&](json& d) { return insertDurationIfMissing(100.0 + r, d); });
                    completeSidecar(folder, 100.0 + t);
                } catch (const std::exception&) {
                    ++errors;
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    markers.drain().get();

    EXPECT_EQ(errors, 0);
    EXPECT_EQ(failures, 0);
    const RecordingMeta meta = RecordingMeta::read(folder);
    EXPECT_EQ(meta.created, created);
    EXPECT_FALSE(meta.recording);
    std::set<double> stored(meta.markers.begin(), meta.markers.end());
    for (int i = 0; i < threads * rounds; ++i) EXPECT_TRUE(stored.count(i * 2.0)) << "lost marker " << i * 2.0;
    EXPECT_EQ(meta.markers.size(), static_cast<size_t>(threads * rounds));
    EXPECT_EQ(json::parse(readFile(file))["peer"], "x");
}

TEST(SidecarStress, KillingAWriterAtAnyMomentLeavesASidecarThatParses) {
    FastFolder dir;
    writeFile(dir / ".tovik.json", initialSidecar);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 20000);
    for (int kill = 0; kill < 50; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(ready[1], STDOUT_FILENO);
            ::close(ready[0]);
            ::execl(TOVIK_SIDECAR_REWRITER, TOVIK_SIDECAR_REWRITER, dir.path().c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        std::this_thread::sleep_for(microseconds(pause(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(started) << "the writer did not start (status " << status << ")";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

        RecordingMeta meta;
        ASSERT_NO_THROW(meta = RecordingMeta::read(dir.path())) << "after kill " << kill << ":\n"
                                                                 << readFile(dir / ".tovik.json");
        EXPECT_EQ(meta.created, created);
    }
}

}  // namespace tovik::test
