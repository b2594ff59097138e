// The recording view's actions: marker changes with the transcript kept in step, the share and
// "Meer" menus, the share chooser and what each share does, rename, colour, delete and the
// speaker naming sheet.
#include "app/ui/RecordingDetailView.h"

#include "app/export/ShareCopies.h"
#include "app/export/SharePDF.h"
#include "app/export/WebPageFile.h"
#include "app/files/MarkersQueue.h"
#include "app/library/Library.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/Preferences.h"
#include "app/shell/Activity.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/TranscriptDocuments.h"
#include "app/ui/DetailTasks.h"
#include "app/ui/MarkerNoteSheet.h"
#include "app/ui/RenameSheet.h"
#include "app/ui/ShareTargets.h"
#include "app/ui/SpeakerNamingSheet.h"
#include "app/ui/TranscriptView.h"
#include "app/ui/WidgetText.h"
#include "playback/LibraryPlayback.h"
#include "playback/PlayerModel.h"
#include "speech/runtime/FileOps.h"
#include "speech/runtime/PlatformSupport.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace fs = std::filesystem;

namespace tovik {

void RecordingDetailView::showError(const std::string& text) {
    error_ = text;
    presentError(text);
}

// --- Markers -------------------------------------------------------------------------------

void RecordingDetailView::updateMarkers(std::function<void(Markers&)> change,
                                        std::function<void(std::optional<Markers>)> then) {
    std::optional<fs::path> json;
    if (!isBusy() && loaded_) json = loaded_->json;
    const fs::path folder = recording_.folder;
    auto pending = std::make_shared<std::future<Markers>>(MarkersQueue::shared().change(folder, std::move(change)));
    runDetached<Markers>(
        this, [pending] { return pending->get(); },
        [this, json, folder, then](Outcome<Markers> result) {
            if (!result.ok()) {
                showError(describeError(result.error()));
                then(std::nullopt);
                return;
            }
            markers_ = result.get();
            refreshMarkers();
            refreshPlayer();
            Q_EMIT markersUpdated();
            if (!json) {
                then(markers_);
                return;
            }
            const Markers updated = markers_;
            // The markers on disk when the sync runs, not those of this change: a later change
            // queued meanwhile is never undone by an earlier sync.
            queueTranscriptRewrite(
                this,
                [json = *json, folder] {
                    Transcript transcript = readTranscript(json);
                    const Markers current = Markers::load(folder);
                    if (transcript.markers() == current) return;
                    transcript.setMarkers(current);
                    rewriteTranscriptFiles(transcript, json);
                },
                [this, then, updated](std::exception_ptr error) {
                    if (error) {
                        showError(describeError(error));
                        then(std::nullopt);
                        return;
                    }
                    then(updated);
                });
        });
}

void RecordingDetailView::addMarker() {
    if (!canMark_ || deletedElsewhere_) return;
    const bool on = isPlayerOnRecording();
    const double time = player_.position(playbackID(player_, recording_)).value_or(0);
    const double duration = on && player_.duration() > 0 ? player_.duration() : recording_.duration;
    const std::optional<double> limit = duration > 0 ? std::optional(duration) : std::nullopt;
    updateMarkers([time, limit](Markers& markers) { markers.add(time, limit); }, [](std::optional<Markers>) {});
}

void RecordingDetailView::requestRemoval(double time) {
    removeMarker(time, markers_.note(time));
}

void RecordingDetailView::removeMarker(double time, std::optional<std::string> note) {
    updateMarkers([time](Markers& markers) { markers.remove(time); },
                  [this, time, note](std::optional<Markers> result) {
                      if (!result) return;
                      const int id = ++removals_;
                      removed_ = RemovedMarker{id, time, note};
                      banner_->adjustSize();
                      banner_->move((width() - banner_->width()) / 2, height() - banner_->height() - 18);
                      banner_->raise();
                      banner_->show();
                      QTimer::singleShot(undoInterval, this, [this, id] {
                          if (removed_ && removed_->id == id) {
                              removed_.reset();
                              banner_->hide();
                          }
                      });
                  });
}

void RecordingDetailView::undoRemoval() {
    if (!removed_) return;
    const RemovedMarker copy = *removed_;
    removed_.reset();
    banner_->hide();
    updateMarkers(
        [copy](Markers& markers) {
            const double back = markers.add(copy.time);
            if (copy.note && std::abs(back - copy.time) < Markers::matchTolerance) markers.setNote(copy.note, back);
        },
        [](std::optional<Markers>) {});
}

void RecordingDetailView::saveNote(const std::string& text, double time) {
    updateMarkers([text, time](Markers& markers) { markers.setNote(text, time); }, [](std::optional<Markers>) {});
}

void RecordingDetailView::editNote(double time) {
    auto* sheet = new MarkerNoteSheet(time, markers_.note(time),
                                      [this, time](const std::string& text) { saveNote(text, time); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

// --- Menus ---------------------------------------------------------------------------------

QMenu& RecordingDetailView::shareMenu() {
    refreshMenus();
    return *shareMenu_;
}

QMenu& RecordingDetailView::moreMenu() {
    refreshMenus();
    return *moreMenu_;
}

void RecordingDetailView::refreshMenus() {
    shareMenu_->clear();
    if (recording_.audio) {
        shareMenu_->addAction(qs(localizedText("window.share.audio", "Audio…")), this, &RecordingDetailView::shareAudio);
    }
    if (loaded_) {
        shareMenu_->addAction(qs(localizedText("export.menu", "Audiopagina…")), this, [this] { exportWebPage(false); });
        shareMenu_->addAction(qs(localizedText("export.menu.compact", "Audiopagina, compact (voor mail)…")), this,
                              [this] { exportWebPage(true); });
        shareMenu_->addSeparator();
        shareMenu_->addAction(qs(localizedText("window.share.shareAs", "Deel als…")), this,
                              [this] { beginShare(ShareAction::share); });
        shareMenu_->addAction(qs(localizedText("window.share.copyAs", "Kopieer als…")), this,
                              [this] { beginShare(ShareAction::copy); });
        shareMenu_->addAction(qs(localizedText("window.share.saveAs", "Bewaar als…")), this,
                              [this] { beginShare(ShareAction::save); });
        shareMenu_->addAction(qs(localizedText("window.share.print", "Afdrukken…")), this,
                              [this] { beginShare(ShareAction::print); });
    }

    const bool busy = isBusy();
    moreMenu_->clear();
    moreMenu_->addAction(qs(localizedText("window.rename.menu", "Naam en kleur…")), this, &RecordingDetailView::openRename)
        ->setEnabled(!busy);
    if (loaded_ && !loaded_->transcript.speakerLabels().empty() && recording_.audio) {
        moreMenu_->addAction(qs(localizedText("menu.nameSpeakers", "Benoem sprekers…")), this,
                             &RecordingDetailView::openSpeakerNaming)
            ->setEnabled(!busy);
    }
    moreMenu_->addAction(qs(localizedText("window.showInFinder", "Toon in bestandsbeheer")), this,
                         &RecordingDetailView::revealInFileManager);
    moreMenu_->addSeparator();
    moreMenu_->addAction(qs(localizedText("window.delete", "Verwijder…")), this, &RecordingDetailView::confirmDelete)
        ->setEnabled(!busy);

    // The summarise menus: the template names as typed, then the templates folder and help.
    for (QToolButton* button : {summarizeButton_, anotherSummary_}) {
        QMenu* menu = button->menu();
        if (!menu) {
            menu = new QMenu(button);
            button->setMenu(menu);
        }
        menu->clear();
        for (const auto& name : activity_.templateNames()) {
            menu->addAction(literal(name), this, [this, name] { summarize(name); });
        }
        menu->addSeparator();
        menu->addAction(qs(localizedText("menu.summarize.folder", "Open templatemap")), this,
                        [this] { activity_.openTemplates(); });
        menu->addAction(qs(localizedText("menu.summarize.howTo", "Hoe maak ik een template?")), this,
                        [this] { openHelp("templates"); });
        button->setEnabled(!activity_.summarizing().has_value());
    }
}

// --- Summaries and transcription ------------------------------------------------------------

void RecordingDetailView::summarize(const std::string& templateName) {
    if (!recording_.transcript) return;
    selectTab(templateName);
    activity_.summarize(*recording_.transcript, templateName);
}

void RecordingDetailView::copySummary() {
    for (const auto& summary : summaries_) {
        if (summary.name == tab_) {
            putPlainTextOnClipboard(summary.markdown);
            return;
        }
    }
}

void RecordingDetailView::copyTranscript() {
    if (!loaded_) return;
    const Transcript transcript = loaded_->transcript.withMarkers(loaded_->json);
    putPlainTextOnClipboard(transcriptPlainText(transcript, preferredLocale()));
}

// --- Share ---------------------------------------------------------------------------------

ShareDocument RecordingDetailView::shareDocument(std::vector<WebExport::Summary> summaries,
                                                 bool includesTranscript) const {
    return ShareDocument{loaded_->transcript.withMarkers(loaded_->json), std::move(summaries), includesTranscript};
}

void RecordingDetailView::beginShare(ShareAction action) {
    if (!loaded_ || choosing_) return;
    if (action == ShareAction::print && summaries_.empty()) {
        printDocument(shareDocument({}, true));
        return;
    }
    choosing_ = true;
    auto pending = std::make_shared<std::optional<std::pair<ShareFormat, ShareDocument>>>();
    auto* chooser = new ShareChooser(
        action, summaries_, preferences_,
        [this, pending](ShareFormat format, std::vector<WebExport::Summary> chosen, bool transcript) {
            if (loaded_) *pending = std::pair(format, shareDocument(std::move(chosen), transcript));
        },
        this);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &QDialog::finished, this, [this, pending, action] {
        choosing_ = false;
        if (!*pending) return;
        auto [format, document] = std::move(**pending);
        pending->reset();
        // The sheet is gone before a file dialog or a menu shows.
        // The bindings are captured by initialiser: clang before 16 cannot capture a structured binding.
        QTimer::singleShot(0, this, [this, action, format = format, document = document] {
            perform(action, format, document);
        });
    });
    chooser->open();
}

void RecordingDetailView::perform(ShareAction action, ShareFormat format, const ShareDocument& document) {
    const std::string locale = preferredLocale();
    if (action == ShareAction::print) {
        printDocument(document);
        return;
    }
    QByteArray data;
    std::string extension;
    std::string mime;
    switch (format) {
        case ShareFormat::pdf:
            data = shareDocumentPDF(document, locale, renderLogoImage());
            extension = "pdf";
            mime = "application/pdf";
            // An empty PDF is a failure, never a file or a clipboard without content.
            if (data.isEmpty()) {
                showError(PDFError().what());
                return;
            }
            break;
        case ShareFormat::text:
            data = QByteArray::fromStdString(document.plainText(locale));
            extension = "txt";
            mime = "text/plain";
            break;
        case ShareFormat::markdown:
            data = QByteArray::fromStdString(document.markdown(locale));
            extension = "md";
            mime = "text/markdown";
            break;
    }
    try {
        switch (action) {
            case ShareAction::share: {
                ShareText::Content content = ShareText::Content::transcript;
                if (!document.summaries.empty()) {
                    content = document.includesTranscript ? ShareText::Content::summaryAndTranscript
                                                          : ShareText::Content::summary;
                }
                shareFiles({writeShareFile(data, extension)}, content);
                break;
            }
            case ShareAction::copy:
                if (format == ShareFormat::pdf) copyPDF(data);
                else putPlainTextOnClipboard(data.toStdString());
                break;
            case ShareAction::save:
                saveData(data, extension, mime);
                break;
            case ShareAction::print:
                break;
        }
    } catch (const std::exception& error) {
        showError(errorDescription(error));
        return;
    }
    Q_EMIT shared();
}

fs::path RecordingDetailView::writeShareFile(const QByteArray& data, const std::string& extension) const {
    const fs::path folder = privateTemporaryDirectory() / "Share" / makeUUID();
    fs::create_directories(folder);
    const fs::path file = folder / (recording_.title() + "." + extension);
    writeFileAtomically(file, std::string_view(data.constData(), static_cast<size_t>(data.size())));
    return file;
}

void RecordingDetailView::copyPDF(const QByteArray& data) {
    const fs::path file = writeShareFile(data, "pdf");
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(qs(file.string()))});
    mime->setData(QStringLiteral("application/pdf"), data);
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setMimeData(mime);
}

void RecordingDetailView::saveData(const QByteArray& data, const std::string& extension, const std::string& mimeType) {
    const std::string proposed = recording_.title() + "." + extension;
    std::optional<fs::path> target;
    if (chooseSaveFile) {
        target = chooseSaveFile(proposed, mimeType);
    } else {
        QFileDialog dialog(window());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setMimeTypeFilters({qs(mimeType)});
        dialog.setDefaultSuffix(qs(extension));
        dialog.selectFile(qs(proposed));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            target = dialog.selectedFiles().front().toStdString();
        }
    }
    if (!target) return;
    writeFileAtomically(*target, std::string_view(data.constData(), static_cast<size_t>(data.size())));
}

void RecordingDetailView::printDocument(const ShareDocument& document) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(qs(recording_.title()));
    if (choosePrinter) {
        if (!choosePrinter(printer)) return;
    } else {
        QPrintDialog dialog(&printer, window());
        if (dialog.exec() != QDialog::Accepted) return;
    }
    printShareDocument(document, preferredLocale(), renderLogoImage(), printer);
}

void RecordingDetailView::shareFiles(const std::vector<fs::path>& files, ShareText::Content content) {
    const std::string title = recording_.title();
    const auto date = recording_.date;
    std::vector<fs::path> copies;
    try {
        copies = makeShareCopies(files);
    } catch (const std::exception& error) {
        showError(errorDescription(error));
        return;
    }
    ShareMenuActions actions;
    actions.email = [copies, content, title, date] {
        composeEmail({title, plainShareMessage(content, title, date, preferredLocale()), copies});
    };
    actions.saveCopy = [this, copies] {
        if (copies.empty()) return;
        const auto name = copies.front().filename().string();
        std::optional<fs::path> target;
        if (chooseSaveFile) {
            target = chooseSaveFile(name, {});
        } else {
            const QString chosen = QFileDialog::getSaveFileName(window(), QString(), qs(name));
            if (!chosen.isEmpty()) target = chosen.toStdString();
        }
        if (!target) return;
        try {
            saveCopy(copies.front(), *target);
        } catch (const std::exception& error) {
            showError(errorDescription(error));
        }
    };
    actions.showInFolder = [copies] { showInFileManager(copies); };
    actions.copyFile = [copies] {
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setMimeData(fileClipboardData(copies));
    };
    actions.openWith = [copies] {
        if (!copies.empty()) openWithChooser(copies.front());
    };
    QMenu* menu = makeShareMenu(actions, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    presentShareMenu(menu);
}

void RecordingDetailView::shareAudio() {
    if (!recording_.audio) return;
    shareFiles({*recording_.audio}, ShareText::Content::audio);
}

void RecordingDetailView::exportWebPage(bool compact) {
    if (!loaded_) return;
    ++exportsRunning_;
    refreshAll();
    const fs::path json = loaded_->json;
    runDetached<fs::path>(
        this, [json, compact] { return makeWebPageFile(json, compact); },
        [this](Outcome<fs::path> page) {
            // Counted, not a flag: the line stays while another export still runs.
            --exportsRunning_;
            refreshAll();
            if (!page.ok()) {
                showError(describeError(page.error()));
                return;
            }
            shareFiles({page.get()}, ShareText::Content::webPage);
        });
}

// --- Rename, colour, reveal, delete ---------------------------------------------------------

void RecordingDetailView::openRename() {
    if (isBusy()) return;
    auto* sheet = new RenameSheet(
        recording_, [this](const std::string& name, TapeColor color) { saveNameAndColor(name, color); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void RecordingDetailView::saveNameAndColor(const std::string& name, TapeColor color) {
    const std::string trimmed = trimmedName(name);
    const Recording original = recording_;
    const bool rename = !trimmed.empty() && trimmed != original.title();
    const bool recolour = color != original.color;
    QPointer<RecordingDetailView> self(this);
    auto finish = [self](const Recording& worked, const fs::path& from, bool moved) {
        if (!self) return;
        self->ownRename_ = false;
        if (moved) {
            followRename(self->player_, from, worked.folder);
            self->recording_ = worked;
            self->refreshAll();
            self->onMoved(worked.folder);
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
                self->showError(errorDescription(error));
                finish(worked, from, moved);
            });
    };
    if (!rename) {
        setColour(original, original.folder, false);
        return;
    }
    // The folder watch sees this move too; the host hears of it only when the colour is stored.
    ownRename_ = true;
    library_.rename(original, trimmed)
        .then(this, [original, setColour](Recording renamed) { setColour(renamed, original.folder, true); })
        .onFailed(this, [self](const std::exception& error) {
            if (!self) return;
            self->ownRename_ = false;
            self->showError(errorDescription(error));
        });
}

void RecordingDetailView::confirmDelete() {
    if (isBusy()) return;
    auto* box = new QMessageBox(this);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    box->setText(qs(localizedText("window.delete.title", "%@ verwijderen?", {recording_.title()})));
    box->setInformativeText(qs(preferences_.boolValue(SyncFolder::syncKey).value_or(false) ? localizedText("window.delete.icloud", "De opname gaat naar de prullenbak, ook op je andere apparaten.")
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

void RecordingDetailView::trashRecording() {
    const Recording recording = recording_;
    QPointer<RecordingDetailView> self(this);
    library_.trash(recording)
        .then(this, [self, recording] {
            if (!self) return;
            self->player_.forget(playbackID(self->player_, recording));
            self->onDeleted();
        })
        .onFailed(this, [self](const std::exception& error) {
            if (self) self->showError(errorDescription(error));
        });
}

void RecordingDetailView::revealInFileManager() {
    showInFileManager({recording_.audio.value_or(recording_.folder)});
}

// --- Speakers ------------------------------------------------------------------------------

void RecordingDetailView::requestNameSpeakers() {
    if (!recording_.transcript) return;
    openSpeakerNaming();
}

void RecordingDetailView::openSpeakerNaming() {
    // Refused while the recording is busy, whoever asks: a save during a new transcription
    // would write the old segments over the new transcript.
    if (isBusy()) {
        showError(Library::BusyError().message());
        return;
    }
    const auto item = playableItem(recording_);
    if (!loaded_ || !item) return;
    QPointer<RecordingDetailView> self(this);
    auto* sheet = new SpeakerNamingSheet(loaded_->transcript, loaded_->json, *item, recording_.folder, player_,
                                         [self] {
                                             if (self) self->reload();
                                         },
                                         this);
    sheet->isBusy = [self] { return self && self->isBusy(); };
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

}  // namespace tovik
