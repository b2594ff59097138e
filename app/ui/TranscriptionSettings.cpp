/*
 * Builds the settings panel for transcription and for the language model that writes summaries,
 * and keeps the line under the model card in step with the server's state. Toggles and fields
 * write to the preferences as they change. A changed address or model then starts a check, whose
 * answer ends up in that line; later changes in availability arrive through Activity. A counter of
 * checks and a flag for a running one decide which of these sources may write the line.
 */
#include "app/ui/TranscriptionSettings.h"

#include "app/presentation/Activity.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/summaries/LanguageModelClient.h"
#include "app/ui/SettingsBlocks.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tovik {
namespace {

// A preference that was never set shows as on. The connection keeps a reference to the preferences
// and the bare key pointer, so both must outlive the owner.
RowToggle* toggleFor(Preferences& shared, const char* key, QWidget* owner) {
    auto* toggle = new RowToggle;
    toggle->setObjectName(key);
    // Set before the signal is connected, so loading the value does not write it back as a choice
    // of the user.
    toggle->setChecked(shared.boolValue(key).value_or(true));
    QObject::connect(toggle, &RowToggle::toggled, owner, [&shared, key](bool on) { shared.setBool(key, on); });
    return toggle;
}

}  // namespace

TranscriptionSettings::TranscriptionSettings(Preferences& shared, decltype(SettingsActions::checkLanguageModel) check,
                                             QWidget* parent)
    : QWidget(parent), shared_(shared), check_(std::move(check)) {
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
    // The language row has a fixed label where the others have a control; it stores nothing.
    auto* automatic = new QLabel(qs(localizedText("settings.transcription.automatic", "Automatisch")));
    makeSecondary(automatic);
    card->addRow(new SettingsRow(qs(localizedText("settings.language", "Taal")), std::nullopt, automatic));
    card->setFooter(qs(localizedText("settings.transcription.hint",
                                     "De taal wordt vanzelf herkend (25 talen). Alles gebeurt op deze computer.")));
    layout->addWidget(card);

    modelCard_ = new SettingsCard(qs(localizedText("settings.llm.title", "Taalmodel voor samenvattingen")), this);
    // Makes a line edit bound to one string preference. The placeholder shows as long as nothing
    // is stored under the key.
    const auto field = [this](const char* name, const char* key, const std::string& placeholder) {
        auto* edit = new QLineEdit(qs(shared_.stringValue(key).value_or("")));
        edit->setObjectName(name);
        edit->setPlaceholderText(qs(placeholder));
        edit->setMinimumWidth(260);
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, key] {
            const std::string text = edit->text().trimmed().toStdString();
            // editingFinished also fires when the field merely loses focus. Comparing with the
            // stored text keeps that from starting a new check.
            if (text == shared_.stringValue(key).value_or("")) return;
            // An emptied field removes the key instead of storing an empty string, so the
            // preference counts as unset again.
            text.empty() ? shared_.remove(key) : shared_.setString(key, text);
            storeAndCheck();
        });
        return edit;
    };
    // The placeholder is the endpoint of default-constructed settings, so it follows that default.
    endpoint_ = field("llmEndpoint", PreferenceKey::llmEndpoint, LanguageModelSettings{}.endpoint);
    model_ = field("llmModel", PreferenceKey::llmModel,
                   localizedText("settings.llm.model.placeholder", "Het model van de server"));
    modelCard_->addRow(new SettingsRow(qs(localizedText("settings.llm.endpoint", "Adres")),
                                       qs(localizedText("settings.llm.endpoint.note",
                                                        "Een server op deze computer, zoals llama.cpp of Ollama.")),
                                       endpoint_));
    modelCard_->addRow(new SettingsRow(qs(localizedText("settings.llm.model", "Model")),
                                       qs(localizedText("settings.llm.model.note", "Ollama wil een naam; llama.cpp niet.")),
                                       model_));
    layout->addWidget(modelCard_);
    layout->addStretch();
    // The program asks the server again by itself while it does not answer (and after a failed
    // summary): the line says what the latest answer found, also with the tab left alone.
    connect(&Activity::shared(), &Activity::changed, this, [this](Activity::Field field) {
        // During a check its own answer will write the line, and a refused address keeps its
        // explanation, whatever Activity reports.
        if (field == Activity::Field::summariesAvailable && !checking_ && !refusesRemote()) {
            showCheck(Activity::shared().summariesAvailable());
        }
    });
    // Comes last because it writes to the footer of modelCard_, and gives the line its first text.
    storeAndCheck();
}

QLabel* TranscriptionSettings::modelStatus() const { return modelCard_->footerLabel(); }

// Reads the preferences anew on each call, so an edit counts as soon as it is stored. An address
// off this computer is refused unless allowRemote is set.
bool TranscriptionSettings::refusesRemote() const {
    const LanguageModelSettings settings = languageModelSettings(shared_);
    return !settings.allowRemote && !isLoopbackURL(settings.endpoint);
}

// The edit must already be in the preferences, as the refusal is decided from them.
void TranscriptionSettings::storeAndCheck() {
    // Counted before the refusal as well, so that an answer still under way is outdated by it: if
    // check 1 is pending and a remote address makes the count 2, the answer to 1 is dropped and
    // the refusal stays.
    const int asked = ++checks_;
    if (refusesRemote()) {
        checking_ = false;
        modelCard_->setFooter(qs(localizedText("settings.llm.remote",
                                               "Tovik stuurt gesprekken alleen naar een taalmodel op deze computer: "
                                               "kies een adres als http://127.0.0.1:8080.")),
                              true);
        return;
    }
    showCheck(std::nullopt);
    // Set before the call, so an answer given during check_ itself can clear it. Until the latest
    // check answers, changes from Activity are ignored.
    checking_ = true;
    // Becomes null when the widget is destroyed, which a captured this would not show.
    QPointer<TranscriptionSettings> self(this);
    check_([self, asked](bool answers) {
        // Only the answer to the latest change counts; the tab may be gone by then.
        if (!self || asked != self->checks_) return;
        self->checking_ = false;
        self->showCheck(answers);
    });
}

// No value means a check is under way; true and false are the server's answer.
void TranscriptionSettings::showCheck(std::optional<bool> answers) {
    if (!answers) {
        modelCard_->setFooter(qs(localizedText("settings.llm.checking", "Bezig met controleren…")));
    } else if (*answers) {
        modelCard_->setFooter(qs(localizedText("settings.llm.answers", "Het taalmodel antwoordt: samenvatten kan.")));
    } else {
        modelCard_->setFooter(qs(localizedText("settings.llm.silent",
                                               "Geen taalmodel op dit adres. Start je de server later, dan vindt Tovik "
                                               "hem vanzelf.")),
                              true);
    }
}

}  // namespace tovik

#include "moc_TranscriptionSettings.cpp"
