// A scripted HTTP server on 127.0.0.1 for tests (tools/rig/http-rig): routes that a test sets
// and changes while it runs, and the log of every request with its headers.
#pragma once

#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <string>
#include <sys/types.h>
#include <vector>

namespace tovik::test {

class HttpRig {
public:
    // Starts the server and waits (at most 10 s) for its port: `port`, or one the system chose.
    explicit HttpRig(int port = 0);
    // Stops the server by its process id.
    ~HttpRig();
    HttpRig(const HttpRig&) = delete;
    HttpRig& operator=(const HttpRig&) = delete;

    // Replaces every route: request target (path and query) → {"status", "body", "bodyFile" or
    // "stream", "headers", "delay"}. Unknown targets answer 404.
    void setRoutes(const nlohmann::json& routes);
    // Adds or replaces one route.
    void setRoute(const std::string& target, const nlohmann::json& answer);

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by the path.
    std::string url(const std::string& path = "") const;
    // Every request so far, oldest first: {"method", "target", "headers"}.
    std::vector<nlohmann::json> requests() const;
    // How many requests asked for this target.
    size_t count(const std::string& target) const;
    // The bytes a "stream" route sent for the first request of this target, once that stream
    // has ended (waits up to 60 s for it, then throws).
    int64_t bytesSent(const std::string& target) const;

private:
    TempDir dir_;
    nlohmann::json routes_ = nlohmann::json::object();
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace tovik::test
