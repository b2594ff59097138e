#include "app/recording/Permissions.h"

#include "app/capture/AudioDevices.h"
#include "app/capture/PulseConnection.h"
#include "app/preferences/PreferenceKeys.h"

#include <string>

namespace tovik::Permissions {

State systemAudio(const Preferences& standard) {
    if (const auto checked = standard.boolValue(PreferenceKey::systemAudioChecked)) {
        return *checked ? State::allowed : State::denied;
    }
    if (const auto heard = standard.boolValue(PreferenceKey::systemAudioHeard)) {
        return *heard ? State::allowed : State::unknown;
    }
    return State::notAsked;
}

bool checkAtLaunch(const Preferences& shared) {
    return shared.boolValue(PreferenceKey::permissionsCheckAtLaunch).value_or(true);
}

void setCheckAtLaunch(bool on, Preferences& shared) { shared.setBool(PreferenceKey::permissionsCheckAtLaunch, on); }

void noteSystemAudioChecked(bool heard, Preferences& standard) {
    standard.setBool(PreferenceKey::systemAudioChecked, heard);
}

void noteRecordedSystemAudio(float peak, double seconds, Preferences& standard) {
    if (!(seconds >= 5)) {
        return;
    }
    const bool heard = peak > 1e-4f;
    standard.setBool(PreferenceKey::systemAudioHeard, heard);
    if (heard) {
        noteSystemAudioChecked(true, standard);
    }
}

namespace {

struct OtherPlayer {
    const PulseConnection* connection;
    std::string ownProcess;
    bool found = false;
};

void sinkInputArrived(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* search = static_cast<OtherPlayer*>(userdata);
    if (eol != 0 || !info) {
        search->connection->signal();
        return;
    }
    // Streams the server makes itself (loopbacks, combined sinks) carry no process id: they
    // are no application playing.
    const char* process = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (!info->corked && process && search->ownProcess != process) {
        search->found = true;
    }
}

}  // namespace

bool otherAppPlaysAudio() {
    try {
        PulseConnection connection("Tovik");
        const auto own = ownAudioProcessObject();
        OtherPlayer search{&connection, own ? std::to_string(*own) : std::string()};
        PulseConnection::Lock lock(connection);
        connection.await(pa_context_get_sink_input_info_list(connection.context(), sinkInputArrived, &search));
        return search.found;
    } catch (const PulseFailure&) {
        return false;
    }
}

bool microphone() {
    return !inputDevices().empty();
}

Microphone microphoneAccess() {
    if (!snapshotOfServer()) {
        return Microphone::serverUnreachable;
    }
    return microphone() ? Microphone::usable : Microphone::none;
}

}  // namespace tovik::Permissions
