// A hub and a mirror on loopback serving the files of one model lock, a models root and a
// private temporary folder, for the installer's and the downloader's tests.
#pragma once

#include "app/models/ModelLock.h"
#include "speech/models/SHA256.h"
#include "tests/support/HttpRig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace tovik::test {

// Test fixture whose servers, folders and lock are made anew for each test. The endpoints and the
// runtime folder are passed through environment variables, which belong to the whole process, so
// two of these tests cannot run side by side in one process.
struct InstallerRig : ::testing::Test {
    HttpRig hub;
    HttpRig mirror;
    TempDir root;
    TempDir runtime;
    // Relative location → content.
    std::map<std::string, std::string> contents = {{"sayo/meta.json", "{\"meta\":1}"},
                                                   {"sayo/encoder.mlmodelc/model.pt", std::string(30, 'e')}};
    ModelLock lock;

    // Builds the lock and the hub's routes from contents. A test that changes contents calls this
    // again, or sizes and hashes would no longer fit what is served.
    void SetUp() override {
        ::setenv("TOVIK_HUB_ENDPOINT", hub.url().c_str(), 1);
        ::setenv("TOVIK_MIRROR_ENDPOINT", mirror.url().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        nlohmann::json document;
        for (const auto& [location, content] : contents) {
            // Splits at the first slash: "sayo/encoder.mlmodelc/model.pt" gives model "sayo" and
            // path "encoder.mlmodelc/model.pt".
            const auto slash = location.find('/');
            auto& model = document[location.substr(0, slash)];
            model["repo"] = "corvent-labs/" + location.substr(0, slash);
            model["commit"] = "c0ffee";
            model["files"][location.substr(slash + 1)] = {{"size", content.size()},
                                                          {"sha256", SHA256::hash(std::string_view(content))}};
        }
        lock = ModelLock::parse(document.dump());
        serveFromHub();
    }
    void TearDown() override {
        ::unsetenv("TOVIK_HUB_ENDPOINT");
        ::unsetenv("TOVIK_MIRROR_ENDPOINT");
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // For example "/corvent-labs/sayo/resolve/c0ffee/meta.json".
    static std::string hubTarget(const ModelLock::File& file) {
        return "/" + file.repo + "/resolve/" + file.commit + "/" + file.path;
    }
    // The mirror goes by model instead of repo: "/models/sayo/c0ffee/meta.json".
    static std::string mirrorTarget(const ModelLock::File& file) {
        return "/models/" + file.model + "/" + file.commit + "/" + file.path;
    }
    // The reference points into lock, so a new SetUp() makes it invalid. An unknown location
    // throws, which fails the test at once.
    const ModelLock::File& entry(const std::string& location) const {
        for (const auto& file : lock.files) {
            if (file.relativeLocation() == location) return file;
        }
        throw std::runtime_error("no lock entry " + location);
    }
    // Also undoes a failure a test has set for a hub file. The mirror gets no routes here.
    void serveFromHub() {
        for (const auto& file : lock.files) hub.setRoute(hubTarget(file), {{"body", contents.at(file.relativeLocation())}});
    }
    void serve(HttpRig& server, const std::string& target, int status, const std::string& body) {
        server.setRoute(target, {{"status", status}, {"body", body}});
    }
    // Files named "tovik-model-…" left in the staging folder or the private temporary folder.
    size_t leftoverTemporaries() const {
        size_t count = 0;
        // A folder that does not exist gives an empty iteration through the error code, and so
        // counts as no leftovers.
        for (const auto& folder : {root / ".download", runtime / "tovik"}) {
            std::error_code ignored;
            for (const auto& item : std::filesystem::directory_iterator(folder, ignored))
                count += item.path().filename().string().starts_with("tovik-model-");
        }
        return count;
    }
    // Bytes of the regular files below a folder.
    static uintmax_t bytesBelow(const std::filesystem::path& folder) {
        // A missing folder totals 0, as the iterator then starts at its end.
        uintmax_t total = 0;
        std::error_code ignored;
        for (const auto& item : std::filesystem::recursive_directory_iterator(folder, ignored)) {
            if (item.is_regular_file(ignored)) total += item.file_size(ignored);
        }
        return total;
    }
};

}  // namespace tovik::test
