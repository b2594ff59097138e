// A program of its own, so that nothing before it has run a graph in the process.
#include "speech/recognition/Sayo.h"
#include "speech/runtime/sessions/GraphRuntime.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tovik {
namespace {

namespace fs = std::filesystem;

std::string mappedFiles() { return test::readFile("/proc/self/maps"); }

void expectUnavailable(const std::string& library, const std::string& reason) {
    try {
        graphs::openGraphRuntime(library);
        FAIL() << library << " opened";
    } catch (const InferenceError& error) {
        EXPECT_EQ(error.kind(), InferenceError::Kind::sessionUnavailable);
        EXPECT_EQ(error.message().rfind("Inference session unavailable: the speech runtime "
                                        "(libtovik-speech-runtime.so, with libtorch) did not load: ",
                                        0),
                  0u)
            << error.message();
        EXPECT_NE(error.message().find(reason), std::string::npos) << error.message();
    }
}

TEST(GraphRuntimeLoading, LibtorchLoadsWhereTheFirstModelRunsAndNeverBefore) {
    // The programs do not link it.
    for (const char* program : {"tovik", "tovik-test"}) {
        const auto dynamic = test::runCommand("readelf -d " + test::shellQuote((test::buildDir() / "app" / program).string()));
        ASSERT_EQ(dynamic.status, 0);
        EXPECT_NE(dynamic.output.find("libQt6Core"), std::string::npos) << dynamic.output;
        for (const char* runtime : {"libtorch", "libc10", "libtovik-speech-runtime"}) {
            EXPECT_EQ(dynamic.output.find(runtime), std::string::npos) << program << " needs " << runtime;
        }
    }
    EXPECT_EQ(mappedFiles().find("libtorch"), std::string::npos);

    // A missing or broken library is told as a session that cannot open, and loads nothing.
    test::TempDir dir;
    expectUnavailable((dir / "libtovik-speech-runtime.so").string(), "No such file");
    std::ofstream(dir / "libtovik-speech-runtime.so") << "not a library";
    expectUnavailable((dir / "libtovik-speech-runtime.so").string(), "libtovik-speech-runtime.so");
    // A library, but not ours.
    expectUnavailable("libm.so.6", "libm.so.6 has no tovik_graph_runtime");
    EXPECT_EQ(mappedFiles().find("libtorch"), std::string::npos);

    const auto sayo = Sayo::load((test::testModelsDir() / "recogniser").string(), std::nullopt);
    const std::string maps = mappedFiles();
    EXPECT_NE(maps.find("libtovik-speech-runtime.so"), std::string::npos);
    EXPECT_NE(maps.find("libtorch_cpu"), std::string::npos);
}

}  // namespace
}  // namespace tovik
