// The transcript fixtures that several test programs read.
#pragma once

#include "tests/support/TestSupport.h"

#include <filesystem>
#include <string>

namespace tovik::test {

inline std::filesystem::path transcriptFixture(const std::string& name) {
    return sourceDir() / "tests" / "app" / "transcripts" / "fixtures" / name;
}

}  // namespace tovik::test
