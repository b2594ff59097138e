// The recording that the sidecar and marker tests start from: created 2025-03-14 09:26:53 UTC,
// still being recorded, no markers yet.
#pragma once

#include "tests/support/TestSupport.h"

#include <chrono>
#include <string>
#include <string_view>

namespace tovik::test {

// The moment its sidecar gives as "created".
inline constexpr std::chrono::sys_seconds recordingCreated = utc(2025, 3, 14, 9, 26, 53);

// Its sidecar, with `moreMembers` (such as R"(,"peer":"x")") after the others.
inline std::string recordingSidecar(std::string_view moreMembers = {}) {
    return R"({"created":"2025-03-14T09:26:53Z","markers":[],"recording":true)" + std::string(moreMembers) + "}";
}

}  // namespace tovik::test
