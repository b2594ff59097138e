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

// The interface languages, in the order the settings offer them.
extern const std::vector<std::string> supportedLanguages;

// Mirrors the shared "appLanguage" override into the standard store's "AppleLanguages" list
// (a one-element list, or no list when there is no override). Called first thing at launch, so
// an override takes effect from the launch after it was chosen.
void applyAppLanguage(const Preferences& shared, Preferences& standard);
void applyAppLanguage();

// The desktop's interface languages, most preferred first ("pt-BR", "en-US", ...).
std::vector<std::string> systemLanguages();

// The first supported language of the standard store's "AppleLanguages", else of the system's
// languages, else "nl".
std::string preferredLanguageCode(const Preferences& standard, const std::vector<std::string>& system);
std::string preferredLanguageCode();

// The locale identifier of documents and day titles: the preferred language code.
std::string preferredLocale();

}  // namespace tovik
