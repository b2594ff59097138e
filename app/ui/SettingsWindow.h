// The settings window: six tabs (general, shortcuts, sound, transcription, storage, access) under a
// row of tab buttons, each change applied at once. One window at a time: opening it again while it
// is open brings it to the front, on the tab asked for or the one it shows; once closed it is
// forgotten, and the next opening builds its tabs afresh from the stored settings.
#pragma once

#include "app/presentation/SettingsActions.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;
class QToolButton;

namespace tovik {

class Preferences;

// Builds the storage tab's content, given the window as its parent. The storage tab is a widget of
// its own; without a factory the tab stays empty.
using SettingsTabFactory = std::function<QWidget*(QWidget* parent)>;

enum class SettingsTab { general, shortcuts, sound, transcription, storage, access };
inline constexpr int settingsTabCount = 6;

class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    SettingsWindow(const SettingsActions& actions, SettingsTabFactory storageTab, Preferences& shared,
                   Preferences& standard, std::filesystem::path program, QWidget* parent = nullptr);

    int currentTab() const { return current_; }
    // Shows the tab; an index outside the six is ignored.
    void selectTab(int index);
    QWidget* tab(SettingsTab which) const { return pages_[size_t(which)]; }
    QToolButton* tabButton(SettingsTab which) const { return buttons_[size_t(which)]; }

private:
    void addTabButton(const QString& label, const char* symbol);
    void addPage(QWidget* content);

    QVBoxLayout* pageLayout_;
    std::vector<QWidget*> pages_;
    std::vector<QToolButton*> buttons_;
    std::vector<QString> labels_;
    int current_ = -1;
};

// Opens the settings window, or brings the open one to the front; answers it.
SettingsWindow* openSettings(const SettingsActions& actions, std::optional<int> tab,
                             SettingsTabFactory storageTab = {});
// The open settings window; none when it is closed.
SettingsWindow* settingsWindow();

}  // namespace tovik
