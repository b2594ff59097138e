// What the application may record, as the user is shown it. Linux asks no permission for sound:
// the microphone is there when the sound server offers a source that is not a monitor, and
// whether the computer's own sound reaches a recording is learnt by experiment (the self-test in
// SystemAudioSelfTest.h) and from the recordings themselves.
#pragma once

#include "app/preferences/AppLanguage.h"
#include "app/preferences/Preferences.h"

namespace tovik::Permissions {

enum class State { allowed, denied, notAsked, unknown };

// The stored verdicts (standard store) as one state: "systemAudioChecked" decides when it holds
// a Boolean; else "systemAudioHeard" (true: allowed, false: unknown); else not asked.
State systemAudio(const Preferences& standard = standardDefaults());

// "permissionsCheckAtLaunch" of the shared store when it holds a Boolean, else true.
bool checkAtLaunch(const Preferences& shared = sharedDefaults());
// The user's choice: the settings' switch, or "don't show again" on the launch's alert.
void setCheckAtLaunch(bool on, Preferences& shared = sharedDefaults());

// A self-test's verdict (or a recording that carried the computer's sound) as "systemAudioChecked".
void noteSystemAudioChecked(bool heard, Preferences& standard = standardDefaults());

// After a recording of at least 5 s: whether it carried the computer's own sound (peak above
// 1e-4) becomes "systemAudioHeard", and a recording that carried it also counts as a heard
// self-test. A silent recording never writes "systemAudioChecked": nothing may have been playing.
void noteRecordedSystemAudio(float peak, double seconds, Preferences& standard = standardDefaults());

// Whether a sink input of another process is playing (not corked). False when the server
// cannot be asked.
bool otherAppPlaysAudio();

// Whether the sound server answers and offers a microphone (a source that is not a monitor).
// Blocks for one round trip to the server.
bool microphone();

// The same, telling a server without a microphone from a server that does not answer.
enum class Microphone { usable, none, serverUnreachable };
Microphone microphoneAccess();

}  // namespace tovik::Permissions
