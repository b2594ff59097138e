// A private sound server for one test program (tools/rig/pulse-rig), with the tone players and
// server commands the recorder and device tests use.
#pragma once

#include "tests/support/TestSupport.h"

#include <string>
#include <vector>

namespace tovik::test {

class PulseRig {
public:
    // Starts the server and points this process's sound clients at it.
    PulseRig();
    ~PulseRig();
    PulseRig(const PulseRig&) = delete;
    PulseRig& operator=(const PulseRig&) = delete;

    // Runs pactl against the server; returns its output and fails the test on an error.
    std::string pactl(const std::string& arguments) const;
    // Loads a module with its arguments (in the server's own quoting) and returns its index.
    std::string loadModule(const std::string& module, const std::string& arguments) const;
    // Adds a null sink that renders in small steps like a sound card (see tools/rig/pulse-rig).
    void addSink(const std::string& name, int channels = 2, const std::string& properties = "") const;
    // Adds a source of `channels` channels named `name`, fed through a null sink "<name>.feed".
    void addMicrophone(const std::string& name, const std::string& description,
                       const std::string& properties = "", int channels = 1) const;

    // Plays a sine tone of `seconds` into a sink, in the background, until stopTones().
    // A longer `latencyMs` keeps the player from running dry on a machine that is very busy.
    void playTone(const std::string& sink, double frequency, double seconds, int channels = 1, int latencyMs = 20);
    void stopTones();
    // Plays interleaved float samples at `rate` into a sink, in the background, until stopTones().
    void playSamples(const std::string& sink, const std::vector<float>& samples, int channels, int rate);
    // Waits (at most twenty seconds) until `source` carries sound, so that a test starts recording
    // only once a tone player started on a slow machine is really playing.
    void waitUntilSounding(const std::string& source) const;
    // Waits (at most twenty seconds) until `source` delivers audio at all, silence included: on a
    // server that has just started, a stream that starts listening hears nothing for a second or
    // two, until the null sinks rendered ahead at startup run in small steps again.
    void waitUntilDelivering(const std::string& source) const;

    // Kills the server at once, as a crash would; startServer() brings up a fresh one at the same
    // address, with the devices of a new rig (and no tone players).
    void killServer();
    void startServer();

    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    TempDir dir_;
    std::vector<int> players_;
};

}  // namespace tovik::test
