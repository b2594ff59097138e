// SIGTERM, SIGINT and SIGHUP (the end of the desktop session among them) run the application's
// termination path on the main thread instead of ending the process where it stands.
#pragma once

#include <functional>

namespace tovik {

// Installs the handlers; `terminate` runs on the main thread of the running event loop.
void handleTerminationSignals(std::function<void()> terminate);

}  // namespace tovik
