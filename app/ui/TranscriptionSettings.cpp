#include "app/ui/TranscriptionSettings.h"

#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/ui/SettingsBlocks.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovik {
namespace {

RowToggle* toggleFor(Preferences& shared, const char* key, QWidget* owner) {
    auto* toggle = new RowToggle;
    toggle->setObjectName(key);
    toggle->setChecked(shared.boolValue(key).value_or(true));
    QObject::connect(toggle, &RowToggle::toggled, owner, [&shared, key](bool on) { shared.setBool(key, on); });
    return toggle;
}

}  // namespace

TranscriptionSettings::TranscriptionSettings(Preferences& shared, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new SettingsCard(std::nullopt, this);
    card->addRow(new SettingsRow(qs(localizedText("settings.transcription.auto", "Transcribeer automatisch")),
                                 qs(localizedText("settings.transcription.auto.note", "Na elke opname.")),
                                 toggleFor(shared, PreferenceKey::autoTranscribe, this)));
    card->addRow(new SettingsRow(
        qs(localizedText("settings.transcription.speakers", "Sprekers herkennen")),
        qs(localizedText("settings.transcription.speakers.note", "Uit: alleen %1$@ en %2$@, zonder sprekernummers.",
                         {localizedText("transcript.me", "Ik"), localizedText("transcript.otherSide", "Andere kant")})),
        toggleFor(shared, PreferenceKey::detectSpeakers, this)));
    auto* automatic = new QLabel(qs(localizedText("settings.transcription.automatic", "Automatisch")));
    makeSecondary(automatic);
    card->addRow(new SettingsRow(qs(localizedText("settings.language", "Taal")), std::nullopt, automatic));
    card->setFooter(qs(localizedText("settings.transcription.hint",
                                     "De taal wordt vanzelf herkend (25 talen). Alles gebeurt op deze computer.")));
    layout->addWidget(card);
    layout->addStretch();
}

}  // namespace tovik

#include "moc_TranscriptionSettings.cpp"
