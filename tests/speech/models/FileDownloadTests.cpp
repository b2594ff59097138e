// The one routine that downloads a model file, against a real HTTP server on loopback: the
// destination holds the whole body or what it held before, and nothing else is left in its
// folder, whatever the server does and even when the process is killed half-way.
#include "speech/models/FileDownload.h"
#include "tests/support/HttpRig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace tovik {
namespace {

using nlohmann::json;
using test::HttpRig;
using test::TempDir;

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DownloadToFile, TheDestinationHoldsTheWholeBodyOrWhatItHeldBefore) {
    HttpRig server;
    TempDir folder;
    const auto destination = folder / "model.bin";
    server.setRoute("/good", {{"body", "new bytes"}});
    server.setRoute("/missing", {{"status", 404}, {"body", "not here"}});
    server.setRoute("/partial", {{"status", 203}, {"body", "new bytes"}});
    server.setRoute("/endless", {{"stream", {{"bytes", 1 << 30}}}});

    struct Case {
        std::string name;
        std::string path;
        std::function<void(FileDownload&)> adjust;
        std::string outcome;  // the status, or the error's message
        std::string content;
    };
    const std::vector<Case> cases = {
        {"complete", "/good", [](FileDownload&) {}, "200", "new bytes"},
        {"error answer", "/missing", [](FileDownload&) {}, "404", "old"},
        {"status the caller refuses", "/partial",
         [](FileDownload& d) { d.accept = [](long status) { return status == 200; }; }, "203", "old"},
        {"refused by the check", "/good",
         [](FileDownload& d) {
             d.verify = [](const std::filesystem::path& received) {
                 if (test::readFile(received) == "new bytes") throw std::runtime_error("digest does not match");
             };
         },
         "digest does not match", "old"},
        {"past the expected size", "/endless", [](FileDownload&) {},
         "GET " + server.url("/endless") + ": the answer is larger than the expected 9 bytes", "old"},
        {"cancelled", "/endless",
         [](FileDownload& d) {
             d.expectedSize.reset();
             d.progress = [](int64_t received, int64_t) { return received == 0; };
         },
         "GET " + server.url("/endless") + ": cancelled", "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(destination, "old");
        FileDownload download;
        download.url = server.url(c.path);
        download.destination = destination;
        download.expectedSize = 9;
        c.adjust(download);
        std::string outcome;
        try {
            outcome = std::to_string(downloadToFile(download));
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(test::readFile(destination), c.content);
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"model.bin"});
    }
}

TEST(DownloadToFile, AProcessKilledWhileBytesArriveLeavesNothing) {
    HttpRig server;
    TempDir folder;
    server.setRoute("/slow", {{"stream", {{"repeat", std::string(4096, 'x')}, {"interval", 0.05}, {"seconds", 60}}}});
    int arrived[2];
    ASSERT_EQ(::pipe(arrived), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(arrived[0]);
        FileDownload download;
        download.url = server.url("/slow");
        download.destination = folder / "model.bin";
        download.progress = [&](int64_t received, int64_t) {
            if (received > 0 && arrived[1] >= 0) {
                (void)!::write(arrived[1], "x", 1);
                ::close(arrived[1]);
                arrived[1] = -1;
            }
            return true;
        };
        try {
            downloadToFile(download);
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(arrived[1]);
    pollfd waiting{arrived[0], POLLIN, 0};
    char byte = 0;
    const bool bytesArrived = ::poll(&waiting, 1, 30000) == 1 && ::read(arrived[0], &byte, 1) == 1;
    ::close(arrived[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(bytesArrived);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovik
