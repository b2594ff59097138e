// The transcription tab of the settings window: whether each finished recording is transcribed by
// itself, whether speakers are told apart, and that the language is recognised by itself; below
// them the language model that writes summaries, a server the person runs: its address and model
// name, checked whenever either changes, with what the check found, and after that with what the
// program's own questions to the server find.
#pragma once

#include "app/presentation/SettingsActions.h"

#include <QWidget>

class QLabel;
class QLineEdit;

namespace tovik {

class Preferences;
class SettingsCard;

class TranscriptionSettings : public QWidget {
    Q_OBJECT
public:
    TranscriptionSettings(Preferences& shared, decltype(SettingsActions::checkLanguageModel) check,
                          QWidget* parent = nullptr);

    QLineEdit* endpointField() const { return endpoint_; }
    QLineEdit* modelField() const { return model_; }
    // What the last check found, as the footer under the two fields says it.
    QLabel* modelStatus() const;
    SettingsCard* modelCard() const { return modelCard_; }

private:
    bool refusesRemote() const;
    void storeAndCheck();
    void showCheck(std::optional<bool> answers);

    Preferences& shared_;
    decltype(SettingsActions::checkLanguageModel) check_;
    QLineEdit* endpoint_;
    QLineEdit* model_;
    SettingsCard* modelCard_;
    int checks_ = 0;
    // A check of this tab's own is out: until it answers, the program's findings wait.
    bool checking_ = false;
};

}  // namespace tovik
