#include "app/ui/DetailRename.h"

#include "app/library/Library.h"
#include "app/strings/StringTable.h"
#include "app/ui/DetailRecording.h"
#include "app/ui/RenameSheet.h"
#include "playback/PlayerModel.h"

#include <QPointer>

namespace fs = std::filesystem;

namespace tovik {

DetailRename::DetailRename(DetailRecording& shown, Library& library, std::function<void(const std::string&)> showError,
                           std::function<void(const fs::path&)> onMoved, QWidget* host)
    : QObject(host),
      shown_(shown),
      library_(library),
      showError_(std::move(showError)),
      onMoved_(std::move(onMoved)),
      host_(host) {}

void DetailRename::openRename() {
    if (shown_.isBusy()) return;
    auto* sheet = new RenameSheet(
        shown_.recording(), [this](const std::string& name, TapeColor color) { saveNameAndColor(name, color); }, host_);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void DetailRename::saveNameAndColor(const std::string& name, TapeColor color) {
    const std::string trimmed = trimmedName(name);
    const Recording original = shown_.recording();
    const bool rename = !trimmed.empty() && trimmed != original.title();
    const bool recolour = color != original.color;
    QPointer<DetailRename> self(this);
    auto finish = [self](const Recording& worked, const fs::path& from, bool moved) {
        if (!self) return;
        self->shown_.setOwnRename(false);
        if (moved) {
            self->shown_.adoptRename(worked, from);
            self->onMoved_(worked.folder);
        }
    };
    // The colour is stored before the host hears of the new folder, which may replace this
    // view: a failure of either is shown here, while the view still exists.
    auto setColour = [self, color, recolour, finish](const Recording& worked, const fs::path& from, bool moved) {
        if (!self) return;
        if (!recolour) {
            finish(worked, from, moved);
            return;
        }
        self->library_.setColor(color, worked)
            .then(self.data(), [self, worked, from, moved, color, finish] {
                Recording coloured = worked;
                coloured.color = color;
                finish(coloured, from, moved);
            })
            .onFailed(self.data(), [self, worked, from, moved, finish](const std::exception& error) {
                if (!self) return;
                self->showError_(errorDescription(error));
                finish(worked, from, moved);
            });
    };
    if (!rename) {
        setColour(original, original.folder, false);
        return;
    }
    // The folder watch sees this move too; the host hears of it only when the colour is stored.
    shown_.setOwnRename(true);
    library_.rename(original, trimmed)
        .then(this, [original, setColour](Recording renamed) { setColour(renamed, original.folder, true); })
        .onFailed(this, [self](const std::exception& error) {
            if (!self) return;
            self->shown_.setOwnRename(false);
            self->showError_(errorDescription(error));
        });
}

}  // namespace tovik

#include "moc_DetailRename.cpp"
