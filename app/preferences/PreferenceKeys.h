// Every key of the preferences stores, each spelled once, here: code names a key by its constant
// (or, for a key with a variable part, by its function). The shared suite (sharedDefaults) holds
// the settings the user makes and the state shared with the other edition; the edition's own
// store (standardDefaults) holds what belongs to this build alone. A value the store does not
// hold reads as the default given beside its key.
#pragma once

#include "app/preferences/Preferences.h"

#include <string>

namespace tovik::PreferenceKey {

// --- The shared suite: where recordings are kept.
inline constexpr const char* outputPath = "outputPath";  // the chosen recordings folder
inline constexpr const char* outputDir = "outputDir";    // the legacy choice ("~", "~/...", a path)
inline constexpr const char* iCloudSync = "iCloudSync";  // sync is on (false)
inline constexpr const char* syncFolder = "syncFolder";  // the chosen sync folder

// Whether sync is on: "iCloudSync" when it holds a Boolean, else false.
inline bool syncChosen(const Preferences& shared) { return shared.boolValue(iCloudSync).value_or(false); }

// --- The shared suite: settings.
inline constexpr const char* appLanguage = "appLanguage";                            // the language override
inline constexpr const char* showWindowAtLaunch = "showWindowAtLaunch";              // (true)
inline constexpr const char* permissionsCheckAtLaunch = "permissionsCheckAtLaunch";  // (true)
inline constexpr const char* autoTranscribe = "autoTranscribe";                      // after each recording (true)
inline constexpr const char* detectSpeakers = "detectSpeakers";                      // (true)
inline constexpr const char* micUID = "micUID";                                      // the chosen microphone
inline constexpr const char* recordShortcut = "shortcut.record";                     // {"keyCode", "modifiers"}
inline constexpr const char* dictateShortcut = "shortcut.dictate";
inline constexpr const char* markShortcut = "shortcut.mark";
// The share format last chosen for a share action (shareActionName).
inline std::string shareFormat(const std::string& action) { return "shareFormat." + action; }

// --- The shared suite: the transcriber's figures, read when stored.
inline constexpr const char* sayoLoadSeconds = "sayoLoadSeconds";    // the last measured load time
inline constexpr const char* crosstalkOverlap = "crosstalkOverlap";  // CrosstalkSettings::minimumOverlap
inline constexpr const char* crosstalkDb = "crosstalkDb";            // CrosstalkSettings::levelDifference

// --- The shared suite: the local language model.
inline constexpr const char* llmEndpoint = "llm.endpoint";
inline constexpr const char* llmModel = "llm.model";
inline constexpr const char* llmContextSize = "llm.contextSize";
inline constexpr const char* llmAllowRemote = "llm.allowRemote";  // (false)

// --- The shared suite: what the user was shown or did once (all false until then).
inline constexpr const char* helpOpened = "helpOpened";
inline constexpr const char* recordingNoticeShown = "recordingNoticeShown";
inline constexpr const char* iCloudPendingNoticeShown = "iCloudPendingNoticeShown";
inline constexpr const char* closeNoticeSuppressed = "closeNoticeSuppressed";
inline constexpr const char* firstLaunchDate = "firstLaunchDate";  // ISO 8601 in UTC
// The examples of a template set are installed (a newest example's name).
inline std::string templateAdded(const std::string& newestName) { return "templateAdded." + newestName; }

// --- The shared suite: windows and playback.
inline constexpr const char* mainWindowFrame = "TovikMain";  // the main window's saved geometry
// The player's store (PlaybackPositionStore): its prefix and the three keys it puts after it.
inline constexpr const char* playerPrefix = "player.";
inline constexpr const char* playbackPositions = "positions";
inline constexpr const char* playbackRate = "rate";
inline constexpr const char* playbackLastPlayed = "lastPlayed";

// --- The edition's own store.
inline constexpr const char* appleLanguages = "AppleLanguages";  // the language list the launch follows
inline constexpr const char* onboardingVersion = "onboardingVersion";
inline constexpr const char* lastLaunchedBuild = "lastLaunchedBuild";
inline constexpr const char* systemAudioChecked = "systemAudioChecked";  // a self-test's verdict
inline constexpr const char* systemAudioHeard = "systemAudioHeard";      // a recording's verdict
// The desktops (their names) on which a notice was shown once: no tray host; no global shortcuts.
inline constexpr const char* noTrayHostNoticeDesktops = "notice.noTrayHost";
inline constexpr const char* hotKeyAdviceDesktops = "notice.hotKeyAdvice";
// The build with which a model ("sayo", "hulo") last worked.
inline std::string prepared(const std::string& model) { return "prepared." + model; }

}  // namespace tovik::PreferenceKey
