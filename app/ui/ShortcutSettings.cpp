/*
 * Shows the three global combinations and records a new one from the keyboard. A click sets
 * editing_, lets the hot keys go and puts an event filter on the whole application; key presses
 * then reach handleRecorderKey(), which cancels, refuses with a message or passes the new set to
 * applyShortcuts(). Every way out of a recording has to clear editing_, remove the filter and call
 * apply_ so that the hot keys are grabbed again. shortcuts_ holds the last accepted set and
 * changes only after apply_ succeeds. showState() redraws the fields and the footer from these
 * members after each change.
 */
#include "app/ui/ShortcutSettings.h"

#include "app/drawing/Palette.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/presentation/KeyTable.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/ui/SettingsBlocks.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovik {
namespace {

// In the numbering of stored keys, as keyNumber() gives it, not a Qt::Key value.
constexpr int64_t escapeKey = 53;

// Keys that only change what another key means: pressed first, they are waited past.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Control: case Qt::Key_Shift: case Qt::Key_Alt: case Qt::Key_AltGr: case Qt::Key_Meta:
    case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock: case Qt::Key_NumLock: case Qt::Key_ScrollLock: case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

// Qt's other modifier flags, such as the one for the numeric keypad, are dropped, so they cannot
// make two equal combinations differ.
int64_t modifierBits(Qt::KeyboardModifiers modifiers) {
    int64_t bits = 0;
    if (modifiers & Qt::MetaModifier) bits |= Shortcut::command;
    if (modifiers & Qt::AltModifier) bits |= Shortcut::option;
    if (modifiers & Qt::ControlModifier) bits |= Shortcut::control;
    if (modifiers & Qt::ShiftModifier) bits |= Shortcut::shift;
    return bits;
}

}  // namespace

std::optional<Shortcut> shortcutForKey(int64_t keyNumber, Qt::KeyboardModifiers modifiers) {
    const int64_t bits = modifierBits(modifiers);
    // Shift alone does not count: Shift+W is refused and Ctrl+Shift+W accepted, while a function
    // key needs no modifier.
    if (bits & (Shortcut::command | Shortcut::option | Shortcut::control) || isFunctionKey(keyNumber)) {
        return Shortcut{keyNumber, bits};
    }
    return std::nullopt;
}

// shortcuts_ is filled in the order of Field (record 0, dictate 1, mark 2). fields_ and the
// arguments of apply_ follow the same order, so a change to one must be made in all of them.
ShortcutSettings::ShortcutSettings(decltype(SettingsActions::apply) apply, std::function<void()> releaseHotKeys,
                                   const Preferences& shared, QWidget* parent)
    : QWidget(parent), apply_(std::move(apply)), releaseHotKeys_(std::move(releaseHotKeys)),
      shortcuts_{storedShortcut(shared, PreferenceKey::recordShortcut), storedShortcut(shared, PreferenceKey::dictateShortcut),
                 storedShortcut(shared, PreferenceKey::markShortcut)} {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    card_ = new SettingsCard(std::nullopt, this);
    struct RowText {
        Field field;
        std::string label;
        std::optional<std::string> note;
        const char* name;
    };
    const RowText rows[] = {
        {Field::record, localizedText("shortcuts.record", "Opnemen"), std::nullopt, "record"},
        {Field::dictate, localizedText("shortcuts.dictate", "Dicteren"), std::nullopt, "dictate"},
        {Field::mark, localizedText("shortcuts.mark", "Markeer dit moment"),
         localizedText("shortcuts.mark.note2", "Werkt tijdens een opname, en in het venster bij het luisteren."),
         "mark"},
    };
    for (const auto& row : rows) {
        auto* button = new QPushButton;
        button->setObjectName(row.name);
        QFont font = button->font();
        font.setWeight(QFont::Medium);
        button->setFont(font);
        // Wide enough for the longest combination the Linux way ("Ctrl+Alt+Shift+Super+W").
        const QFontMetrics metrics(font);
        // The 24 pixels are room around the text: a text 150 wide gives a button of 174, while one
        // of 90 would give 114 and is raised to 120.
        button->setFixedWidth(std::max(120, metrics.horizontalAdvance(QStringLiteral("Ctrl+Alt+Shift+Super+W")) + 24));
        connect(button, &QPushButton::clicked, this, [this, field = row.field] { toggleShortcutRecording(field); });
        fields_[size_t(row.field)] = button;
        card_->addRow(new SettingsRow(qs(row.label), row.note ? std::optional(qs(*row.note)) : std::nullopt, button));
    }
    layout->addWidget(card_);
    advice_ = new QLabel(this);
    advice_->setObjectName("advice");
    advice_->setWordWrap(true);
    // The commands are there to be copied into the desktop's own shortcut settings.
    advice_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    advice_->setVisible(false);
    layout->addWidget(advice_);
    auto* reset = new QPushButton(qs(localizedText("shortcuts.reset", "Herstel standaard")), this);
    reset->setObjectName("reset");
    connect(reset, &QPushButton::clicked, this, &ShortcutSettings::resetToDefaults);
    layout->addWidget(reset, 0, Qt::AlignLeft);
    layout->addStretch();
    // Needs card_ and all three buttons, so it comes after the loop.
    showState();
}

void ShortcutSettings::setAdvice(const std::optional<std::string>& advice) {
    advice_->setVisible(advice.has_value());
    advice_->setText(advice ? qs(*advice) : QString());
}

ShortcutSettings::~ShortcutSettings() {
    // Runs while the members and child widgets still exist, which showState() needs. Without a
    // recording the hot keys are left alone.
    if (editing_) cancelShortcutRecording();
}

void ShortcutSettings::toggleShortcutRecording(Field field) {
    if (editing_ == field) {
        cancelShortcutRecording();
    } else {
        beginShortcutRecording(field);
    }
}

void ShortcutSettings::beginShortcutRecording(Field field) {
    // Comes before the release below: when another field was recording, cancelling grabs the hot
    // keys again, and they must be free once this one starts.
    cancelShortcutRecording();
    error_.reset();
    editing_ = field;
    // The current combinations must reach this tab, not start a recording or a dictation.
    releaseHotKeys_();
    if (!listening_) {
        // Installed on the application, so that presses arrive whichever widget has the focus.
        qApp->installEventFilter(this);
        listening_ = true;
    }
    showState();
}

void ShortcutSettings::stopListening() {
    if (listening_) {
        qApp->removeEventFilter(this);
        listening_ = false;
    }
}

void ShortcutSettings::cancelShortcutRecording() {
    // Read before the reset, because apply_ may only run when a recording had let the hot keys go;
    // otherwise this call just redraws.
    const bool wasRecording = editing_.has_value();
    editing_.reset();
    stopListening();
    // The hot keys were let go when the recording began: take them again. Its message is not
    // shown; the tab keeps the one it has.
    if (wasRecording) apply_(shortcuts_[0], shortcuts_[1], shortcuts_[2]);
    showState();
}

void ShortcutSettings::resetToDefaults() {
    // With a recording running, apply_ is called twice: first with the previous set, then with the
    // defaults. If the defaults fail, the previous set is still in shortcuts_ to go back to.
    cancelShortcutRecording();
    applyShortcuts(defaultRecordShortcut, defaultDictateShortcut, defaultMarkShortcut);
}

void ShortcutSettings::handleRecorderKey(std::optional<int64_t> keyNumber, Qt::KeyboardModifiers modifiers) {
    if (!editing_ || !keyNumber) return;
    // Shift does not matter here: Esc and Shift+Esc cancel, while Ctrl+Esc goes on as a
    // combination to record.
    if (*keyNumber == escapeKey && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        cancelShortcutRecording();
        return;
    }
    const auto shortcut = shortcutForKey(*keyNumber, modifiers);
    if (!shortcut) {
        // editing_ stays set after a refusal, here and for a duplicate below, so the next press is
        // tried at once without another click.
        error_ = qs(localizedText("shortcuts.needModifier", "Gebruik Ctrl, Alt of Super in de combinatie."));
        showState();
        return;
    }
    const size_t row = size_t(*editing_);
    for (size_t other = 0; other < shortcuts_.size(); ++other) {
        // The field's own row is skipped, so pressing its present combination again is accepted.
        // While mark (row 2) records, the combination of record is found at index 0 and refused.
        if (other != row && shortcuts_[other] == *shortcut) {
            error_ = qs(localizedText("shortcuts.duplicate", "Deze combinatie is al in gebruik voor een andere sneltoets."));
            showState();
            return;
        }
    }
    // The recording ends before apply_ runs. The old set is not grabbed first, as cancelling would
    // do, since applyShortcuts() grabs one set or the other.
    editing_.reset();
    stopListening();
    // A copy is changed, so that shortcuts_ still holds the previous set if applying fails.
    auto wanted = shortcuts_;
    wanted[row] = *shortcut;
    applyShortcuts(wanted[0], wanted[1], wanted[2]);
}

void ShortcutSettings::applyShortcuts(const Shortcut& record, const Shortcut& dictate, const Shortcut& mark) {
    // apply_ answers a message when it fails and nothing when it succeeds.
    if (const auto failure = apply_(record, dictate, mark)) {
        error_ = qs(*failure);
        // What registered of the new set is given up again: the previous combinations are grabbed
        // and stored once more, and the tab keeps showing them.
        apply_(shortcuts_[0], shortcuts_[1], shortcuts_[2]);
    } else {
        shortcuts_ = {record, dictate, mark};
        error_.reset();
    }
    showState();
}

bool ShortcutSettings::eventFilter(QObject* watched, QEvent* event) {
    if (!editing_) return QWidget::eventFilter(watched, event);
    // Qt sends this before the key press itself; accepting it makes the key arrive as an ordinary
    // KeyPress, which is handled below.
    if (event->type() == QEvent::ShortcutOverride) {
        // Taken here, so that no shortcut of the window (Escape closing it) acts on the press.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // For Ctrl+W the press of Ctrl is passed over, and W then arrives with Ctrl among its
        // modifiers. Both presses are swallowed, as are those of unknown keys.
        if (!isModifierKey(key->key())) {
            // The scan code names the physical key, so the number does not depend on the character
            // the keyboard layout gives it.
            handleRecorderKey(keyNumber(key->nativeScanCode()), key->modifiers());
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ShortcutSettings::hideEvent(QHideEvent* event) {
    // A hidden tab must not go on swallowing key presses while the hot keys are released.
    if (editing_) cancelShortcutRecording();
    QWidget::hideEvent(event);
}

void ShortcutSettings::showState() {
    for (size_t index = 0; index < fields_.size(); ++index) {
        QPushButton* button = fields_[index];
        const bool recording = editing_ && size_t(*editing_) == index;
        button->setText(recording ? qs(localizedText("shortcuts.press", "Druk op toetsen…"))
                                  : qs(displayText(shortcuts_[index])));
        // Starts from the application's palette rather than the button's own, so the red of an
        // ended recording does not linger.
        QPalette palette = QApplication::palette(button);
        if (recording) {
            palette.setColor(QPalette::Button, recordRed().resolved(palette));
            palette.setColor(QPalette::ButtonText, Qt::white);
        }
        button->setPalette(palette);
    }
    // An error takes the place of the hint until error_ is cleared, by a new recording or by a set
    // that was applied.
    card_->setFooter(error_ ? *error_
                            : qs(localizedText("shortcuts.hint", "Klik op een sneltoets en druk de nieuwe combinatie, "
                                                                 "met Ctrl, Alt of Super. Esc annuleert.")),
                     error_.has_value());
}

}  // namespace tovik

#include "moc_ShortcutSettings.cpp"
