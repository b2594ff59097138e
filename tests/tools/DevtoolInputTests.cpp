/*
 * Runs the devtool through the shell on a pipe that has no writer and on endless /dev/zero, and
 * expects each command to end by itself with status 1, which tells a refusal from a timeout.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

using namespace tovik::test;
namespace fs = std::filesystem;

namespace {

// Exit status of the devtool with `arguments`; a command still running after 20 s is killed (124).
int devtool(const std::string& arguments) {
    const fs::path program = tovik::test::devtoolPath();
    // Only the program path is quoted here; `arguments` is shell text, so callers quote their own
    // paths.
    return runCommand("timeout 20 " + shellQuote(program.string()) + " " + arguments + " 2>/dev/null").status;
}

}  // namespace

TEST(DevtoolInputs, NamedPipesAndEndlessFilesAreRefusedNotWaitedOn) {
    TempDir dir;
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    const std::string file = shellQuote(pipe.string());
    const std::string commands[] = {
        "wav-decode " + file,
        "audio-decode " + file + " --rate 16000",
        "convert " + file,
        "manifest-parse " + file,
        "sha256 " + file,
        "resample --from 8000 --to 16000 " + file,
        "caf-write 1 " + file,
        // A file that never ends.
        "sha256 " + shellQuote((dir / "zero").string()),
        "wav-decode " + shellQuote((dir / "zero").string()),
    };
    for (const std::string& command : commands) EXPECT_EQ(devtool(command), 1) << command;
    // caf-write got the pipe as its output, so this shows that no file replaced it.
    EXPECT_TRUE(fs::is_fifo(pipe));
}
