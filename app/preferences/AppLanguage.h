// The application's two preferences stores (the suite shared with the other edition and the
// edition's own standard store) and the interface language: the user's override, applied at
// launch, and the language code that texts, titles and dates follow.
#pragma once

#include "app/preferences/Preferences.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// $XDG_CONFIG_HOME/Tovik (by default ~/.config/Tovik).
std::filesystem::path preferencesFolder();

// The shared suite's name from the build setting: absent when empty or still holding an
// unexpanded "$(" placeholder.
std::optional<std::string> appGroupIdentifier(std::string_view setting);

// The edition's own store, "<bundle identifier>.json" in the preferences folder.
Preferences& standardDefaults();
// The shared suite, "<app group>.json"; the standard store when the build names no group.
Preferences& sharedDefaults();

// Mirrors the shared "appLanguage" override into the standard store's "AppleLanguages" list
// (a one-element list, or no list when there is no override). Called first thing at launch, so
// an override takes effect from the launch after it was chosen.
void applyAppLanguage(const Preferences& shared, Preferences& standard);
void applyAppLanguage();

// The language choice the launch hands to the interface texts (setLanguage): the first entry of
// the standard store's "AppleLanguages", "" when there is none (the texts then follow the desktop).
std::string storedLanguageChoice(const Preferences& standard);

}  // namespace tovik
