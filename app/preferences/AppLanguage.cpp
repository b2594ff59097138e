#include "app/preferences/AppLanguage.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <mutex>

namespace fs = std::filesystem;

namespace tovik {

namespace {

Q_LOGGING_CATEGORY(prefsLog, "com.harloven.tovik.prefs")

constexpr const char* languageOverrideKey = "appLanguage";
constexpr const char* languageListKey = "AppleLanguages";

// "pt-BR", "pt_BR" and "pt" all name the supported language "pt".
std::optional<std::string> supportedLanguage(const std::string& identifier) {
    std::string code = identifier.substr(0, identifier.find_first_of("-_@."));
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::find(supportedLanguages.begin(), supportedLanguages.end(), code) == supportedLanguages.end())
        return std::nullopt;
    return code;
}

}  // namespace

const std::vector<std::string> supportedLanguages = {"nl", "en", "de", "fr", "es", "it", "pt", "pl", "ru", "uk"};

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
    static Preferences* store = [] {
        if (auto group = appGroupIdentifier(TOVIK_APP_GROUP)) {
            static Preferences shared(preferencesFolder() / (*group + ".json"));
            return &shared;
        }
        qCCritical(prefsLog, "No App Group in Info.plist (TovikAppGroup); settings stay in this build's own defaults");
        return &standardDefaults();
    }();
    return *store;
}

void applyAppLanguage(const Preferences& shared, Preferences& standard) {
    const auto current = standard.stringArrayValue(languageListKey);
    const auto language = shared.stringValue(languageOverrideKey);
    if (!language || language->empty()) {
        if (current) standard.remove(languageListKey);
        return;
    }
    const std::vector<std::string> wanted{*language};
    if (current != wanted) standard.setStringArray(languageListKey, wanted);
}

void applyAppLanguage() { applyAppLanguage(sharedDefaults(), standardDefaults()); }

std::vector<std::string> systemLanguages() {
    std::vector<std::string> out;
    for (const QString& language : QLocale::system().uiLanguages()) out.push_back(language.toStdString());
    return out;
}

std::string preferredLanguageCode(const Preferences& standard, const std::vector<std::string>& system) {
    if (auto list = standard.stringArrayValue(languageListKey)) {
        for (const auto& identifier : *list)
            if (auto code = supportedLanguage(identifier)) return *code;
    }
    for (const auto& identifier : system)
        if (auto code = supportedLanguage(identifier)) return *code;
    return "nl";
}

std::string preferredLanguageCode() { return preferredLanguageCode(standardDefaults(), systemLanguages()); }

std::string preferredLocale() { return preferredLanguageCode(); }

}  // namespace tovik
