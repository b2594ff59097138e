// The general tab of the settings window: whether the main window opens at launch, whether Tovik
// opens at login (an autostart entry), and the language of its texts. The Dock row of other
// platforms has nothing to act on here: its preference stays as stored and no row shows it.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QPushButton;

namespace tovik {

class Preferences;
class RowToggle;
class SettingsCard;

// The interface language chosen for the application: the first entry of the standard store's
// "AppleLanguages" when it is one of the ten languages or a regional form of one; none otherwise.
std::optional<std::string> languageOverride(const Preferences& standard);
// Stores the choice for the next launch ("AppleLanguages" and "appLanguage"), or removes both.
void applyLanguage(const std::optional<std::string>& code, Preferences& shared, Preferences& standard);
// The language's own name for itself, capitalised as that language writes it ("Nederlands",
// "Français"); the code when none is known.
QString languageDisplayName(const std::string& code);

class GeneralSettings : public QWidget {
    Q_OBJECT
public:
    // `program` is what the autostart entry starts.
    GeneralSettings(std::function<void()> restart, Preferences& shared, Preferences& standard,
                    std::filesystem::path program, QWidget* parent = nullptr);

    // Reads the autostart entry again (also whenever the application becomes active).
    void refreshLoginItemState();

private:
    void setLoginItemEnabled(bool on);
    void languageChosen(int index);

    std::function<void()> restart_;
    Preferences& shared_;
    Preferences& standard_;
    std::filesystem::path program_;
    SettingsCard* startCard_;
    SettingsCard* languageCard_;
    RowToggle* login_;
    QComboBox* language_;
    QWidget* restartRow_;
    std::string chosenLanguage_;
    bool languageChanged_ = false;
};

}  // namespace tovik
