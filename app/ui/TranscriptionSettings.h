// The transcription tab of the settings window: whether each finished recording is transcribed by
// itself, whether speakers are told apart, and that the language is recognised by itself.
#pragma once

#include <QWidget>

namespace tovik {

class Preferences;

class TranscriptionSettings : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptionSettings(Preferences& shared, QWidget* parent = nullptr);
};

}  // namespace tovik
