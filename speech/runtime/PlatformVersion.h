// The operating-system version questions the engine asks. This build answers them as a current
// macOS would: multi-function graphs are reachable ("15 or later"), Core AI is not ("27 or later").
#pragma once

namespace tovik {

inline constexpr int equivalentMacOSMajor = 26;

inline constexpr bool systemIsAtLeastMacOS(int major) { return equivalentMacOSMajor >= major; }

}  // namespace tovik
