/*
 * Opens the two preferences stores on first use and carries the language override from the shared
 * one to the standard one. Without a usable group name both accessors return the same store.
 * applyAppLanguage writes the list that storedLanguageChoice reads, so a choice read before the
 * copy is still the earlier one.
 */
#include "app/preferences/AppLanguage.h"

#include "app/preferences/PreferenceKeys.h"

#include <QLoggingCategory>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <mutex>

namespace fs = std::filesystem;

namespace tovik {

namespace {

Q_LOGGING_CATEGORY(prefsLog, "com.harloven.tovik.prefs")

}  // namespace

fs::path preferencesFolder() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return fs::path(config.toStdString()) / "Tovik";
}

std::optional<std::string> appGroupIdentifier(std::string_view setting) {
    if (setting.empty() || setting.find("$(") != std::string_view::npos) return std::nullopt;
    return std::string(setting);
}

Preferences& standardDefaults() {
    static Preferences store(preferencesFolder() / (std::string(TOVIK_BUNDLE_IDENTIFIER) + ".json"));
    return store;
}

Preferences& sharedDefaults() {
    // The initialiser runs once, so a missing group is logged once per process and the chosen
    // store stays the same until exit.
    static Preferences* store = [] {
        if (auto group = appGroupIdentifier(TOVIK_APP_GROUP)) {
            static Preferences shared(preferencesFolder() / (*group + ".json"));
            return &shared;
        }
        qCCritical(prefsLog, "No app group in the build setting TOVIK_APP_GROUP (empty or unexpanded); settings stay "
                             "in this build's own preferences file");
        return &standardDefaults();
    }();
    return *store;
}

void applyAppLanguage(const Preferences& shared, Preferences& standard) {
    const auto current = standard.stringArrayValue(PreferenceKey::appleLanguages);
    const auto language = shared.stringValue(PreferenceKey::appLanguage);
    // An empty override counts as none; with the list gone, storedLanguageChoice gives "".
    if (!language || language->empty()) {
        if (current) standard.remove(PreferenceKey::appleLanguages);
        return;
    }
    const std::vector<std::string> wanted{*language};
    // Even a set that changes nothing locks and rereads the file, hence the comparison. With
    // override "nl", a stored ["nl", "en"] differs and becomes ["nl"].
    if (current != wanted) standard.setStringArray(PreferenceKey::appleLanguages, wanted);
}

void applyAppLanguage() { applyAppLanguage(sharedDefaults(), standardDefaults()); }

std::string storedLanguageChoice(const Preferences& standard) {
    const auto list = standard.stringArrayValue(PreferenceKey::appleLanguages);
    return list && !list->empty() ? list->front() : std::string();
}

}  // namespace tovik
