// The shortcut tab of the settings window: the three global combinations (record, dictate, mark),
// each re-recorded by clicking its field and pressing the new combination. While a field records,
// the application's hot keys are let go and every key press goes to the tab; an accepted
// combination is handed to the application, which grabs and stores it. When it cannot, its message
// shows and the previous combinations are grabbed again.
#pragma once

#include "app/presentation/SettingsActions.h"

#include <QWidget>

#include <array>
#include <optional>

class QLabel;
class QPushButton;

namespace tovik {

class Preferences;
class SettingsCard;

// The combination a key press stands for: the key (a stored key number) with the held modifiers,
// when Ctrl, Alt or Super is among them or the key is a function key; none otherwise.
std::optional<Shortcut> shortcutForKey(int64_t keyNumber, Qt::KeyboardModifiers modifiers);

class ShortcutSettings : public QWidget {
    Q_OBJECT
public:
    enum class Field { record, dictate, mark };

    // The combinations shown first are the stored ones (else the defaults).
    ShortcutSettings(decltype(SettingsActions::apply) apply, std::function<void()> releaseHotKeys,
                     const Preferences& shared, QWidget* parent = nullptr);
    // A recording still running ends: the hot keys are taken again.
    ~ShortcutSettings() override;

    // Where the desktop gives Tovik no keys for every window: how to bind its own shortcuts to
    // Tovik's commands, kept here under the combinations (none: no advice).
    void setAdvice(const std::optional<std::string>& advice);
    QLabel* adviceLabel() const { return advice_; }

    std::optional<Field> editing() const { return editing_; }
    const std::optional<QString>& error() const { return error_; }
    Shortcut shortcut(Field field) const { return shortcuts_[size_t(field)]; }
    QPushButton* field(Field field) const { return fields_[size_t(field)]; }

    // A click on a field: starts recording it, or ends its recording without a change.
    void toggleShortcutRecording(Field field);
    void cancelShortcutRecording();
    // "Herstel standaard": ends a recording, then applies the three defaults.
    void resetToDefaults();
    // A key pressed while a field records: `keyNumber` is the stored number of the key, none for
    // a key the key table does not know (which is passed over).
    void handleRecorderKey(std::optional<int64_t> keyNumber, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void beginShortcutRecording(Field field);
    void applyShortcuts(const Shortcut& record, const Shortcut& dictate, const Shortcut& mark);
    void stopListening();
    void showState();

    decltype(SettingsActions::apply) apply_;
    std::function<void()> releaseHotKeys_;
    std::array<Shortcut, 3> shortcuts_;
    std::array<QPushButton*, 3> fields_{};
    SettingsCard* card_;
    QLabel* advice_;
    std::optional<Field> editing_;
    std::optional<QString> error_;
    bool listening_ = false;
};

}  // namespace tovik
