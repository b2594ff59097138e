#include "app/ui/DetailDeletion.h"

#include "app/files/ErrorText.h"
#include "app/library/Library.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/ui/DetailRecording.h"
#include "playback/LibraryPlayback.h"
#include "playback/PlayerModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace tovik {

DetailDeletion::DetailDeletion(const DetailRecording& shown, Library& library, PlayerModel& player,
                               Preferences& preferences, std::function<void(const std::string&)> showError,
                               std::function<void()> onDeleted, QWidget* host)
    : QObject(host),
      shown_(shown),
      library_(library),
      player_(player),
      preferences_(preferences),
      showError_(std::move(showError)),
      onDeleted_(std::move(onDeleted)),
      host_(host) {}

void DetailDeletion::confirmDelete() {
    if (shown_.isBusy()) return;
    auto* box = new QMessageBox(host_);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    box->setText(qs(localizedText("window.delete.title", "%@ verwijderen?", {shown_.recording().title()})));
    box->setInformativeText(qs(PreferenceKey::syncChosen(preferences_) ? localizedText("window.delete.icloud", "De opname gaat naar de prullenbak, ook op je andere apparaten.")
                                          : localizedText("window.delete.text", "De opname met transcript en samenvattingen gaat naar de prullenbak.")));
    auto* trash = box->addButton(qs(localizedText("window.delete.ok", "Zet in prullenbak")), QMessageBox::DestructiveRole);
    box->addButton(qs(localizedText("button.cancel", "Annuleer")), QMessageBox::RejectRole);
    box->setDefaultButton(trash);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, trash](QAbstractButton* button) {
        if (button == trash) trashRecording();
    });
    box->open();
}

void DetailDeletion::trashRecording() {
    const Recording recording = shown_.recording();
    QPointer<DetailDeletion> self(this);
    library_.trash(recording)
        .then(this, [self, recording] {
            if (!self) return;
            self->player_.forget(playbackID(self->player_, recording));
            self->onDeleted_();
        })
        .onFailed(this, [self](const std::exception& error) {
            if (self) self->showError_(describeError(error));
        });
}

}  // namespace tovik

#include "moc_DetailDeletion.cpp"
