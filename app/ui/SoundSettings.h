// The sound tab of the settings window: the microphone and the sound output, chosen as the
// desktop's defaults (so the choice holds for calls in other programs too). The lists are read
// again whenever the tab is shown and whenever the application becomes active.
#pragma once

#include "app/presentation/SettingsActions.h"

#include <QWidget>

#include <string>
#include <vector>

class QComboBox;

namespace tovik {

class SettingsCard;

class SoundSettings : public QWidget {
    Q_OBJECT
public:
    struct Device {
        std::string uid;
        std::string name;
        bool operator==(const Device&) const = default;
    };

    SoundSettings(decltype(SettingsActions::chooseMicrophone) chooseMicrophone,
                  decltype(SettingsActions::chooseOutput) chooseOutput, QWidget* parent = nullptr);

    void reloadDevices();
    QComboBox* microphonePicker() const { return mic_; }
    QComboBox* outputPicker() const { return output_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void microphoneChosen(int index);
    void outputChosen(int index);
    void showFooter();

    decltype(SettingsActions::chooseMicrophone) chooseMicrophone_;
    decltype(SettingsActions::chooseOutput) chooseOutput_;
    SettingsCard* card_;
    QComboBox* mic_;
    QComboBox* output_;
    std::optional<std::string> error_;
};

}  // namespace tovik
