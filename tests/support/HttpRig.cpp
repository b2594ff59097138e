#include "tests/support/HttpRig.h"

#include <csignal>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace tovik::test {

HttpRig::HttpRig(int port) {
    setRoutes(nlohmann::json::object());
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("http-rig: no pipe");
    const std::string script = (sourceDir() / "tools/rig/http-rig").string();
    const std::string routes = (dir_ / "routes.json").string();
    const std::string log = (dir_ / "log.jsonl").string();
    const std::string wanted = std::to_string(port);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/usr/bin/python3", "python3", script.c_str(), routes.c_str(), log.c_str(), wanted.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    pollfd waiting{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&waiting, 1, 10000) > 0) {
        char buffer[64];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    try {
        port_ = std::stoi(line);
    } catch (const std::exception&) {
        port_ = 0;
    }
    if (port_ <= 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("http-rig did not report its port");
    }
}

HttpRig::~HttpRig() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

void HttpRig::setRoutes(const nlohmann::json& routes) {
    routes_ = routes;
    const auto staged = dir_ / "routes.json.new";
    writeFile(staged, routes_.dump());
    std::filesystem::rename(staged, dir_ / "routes.json");
}

void HttpRig::setRoute(const std::string& target, const nlohmann::json& answer) {
    nlohmann::json routes = routes_;
    routes[target] = answer;
    setRoutes(routes);
}

std::string HttpRig::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::vector<nlohmann::json> HttpRig::requests() const {
    std::vector<nlohmann::json> lines;
    std::ifstream log(dir_ / "log.jsonl");
    for (std::string line; std::getline(log, line);) {
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

size_t HttpRig::count(const std::string& target) const {
    size_t n = 0;
    for (const auto& request : requests()) n += request["target"] == target;
    return n;
}

int64_t HttpRig::bytesSent(const std::string& target) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        std::ifstream log(dir_ / "log.jsonl.sent");
        for (std::string line; std::getline(log, line);) {
            const auto record = nlohmann::json::parse(line, nullptr, false);
            if (!record.is_discarded() && record.value("target", "") == target) return record.value("sent", int64_t{0});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    throw std::runtime_error("http-rig: the stream of " + target + " did not end");
}

}  // namespace tovik::test
