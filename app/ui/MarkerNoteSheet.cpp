#include "app/ui/MarkerNoteSheet.h"

#include "app/files/Markers.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/TranscriptDocuments.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovik {

MarkerNoteSheet::MarkerNoteSheet(double time, const std::optional<std::string>& note,
                                 std::function<void(const std::string&)> save, QWidget* parent)
    : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QString::fromStdString(localizedText("marker.noteTitle", "Notitie bij %@", {timeText(time)})));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto* title = new QLabel(windowTitle(), this);
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setAlignment(Qt::AlignHCenter);
    field_ = new QLineEdit(this);
    field_->setFixedWidth(320);
    field_->setMaxLength(Markers::noteLength);
    field_->setPlaceholderText(QString::fromStdString(localizedText("marker.addNote", "Notitie toevoegen…")));
    field_->setText(QString::fromStdString(note.value_or("")));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QString::fromStdString(localizedText("button.cancel", "Annuleer")), QDialogButtonBox::RejectRole);
    auto* saveButton =
        buttons->addButton(QString::fromStdString(localizedText("button.save", "Bewaar")), QDialogButtonBox::AcceptRole);
    saveButton->setDefault(true);
    column->addWidget(title);
    column->addWidget(field_, 0, Qt::AlignHCenter);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this, save] {
        save(field_->text().toStdString());
        accept();
    });
}

}  // namespace tovik

#include "moc_MarkerNoteSheet.cpp"
