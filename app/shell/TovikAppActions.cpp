// The actions that menus, Activity and (later) hot keys share: record, mark, transcribe a file,
// name speakers, the templates folder, restart, switching sync, the settings window, and the
// notice that a recording is not yet in the sync folder.
#include "app/shell/TovikApp.h"

#include "app/preferences/PreferenceKeys.h"
#include "app/shell/Dictation.h"

#include "app/files/RecordingsFolder.h"
#include "app/library/LibraryWatcher.h"
#include "app/library/Recording.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/Preferences.h"
#include "app/presentation/Activity.h"
#include "app/strings/StringTable.h"
#include "app/summaries/SummaryTemplates.h"

#include <QApplication>

namespace tovik {

void TovikApp::installActivityActions() {
    auto& activity = Activity::shared();
    // The shared activity lives for the whole process; an owning reference here would keep the
    // recording (and the finalising it runs in the background) alive past the objects main()
    // gave it, such as the sync folder.
    std::weak_ptr<ShellRecording> recording = services_.recording;
    activity.toggleRecording = [this] { toggleRecording(); };
    activity.mark = [this] { markMoment(); };
    activity.transcribe = [this](const std::filesystem::path& audio) {
        services_.transcription->transcribe(audio);
        refreshStatusMenu();
    };
    activity.summarize = [this](const std::filesystem::path& transcript, const std::string& templateName) {
        activitySummarize(transcript, templateName);
    };
    activity.openTemplates = [this] { openTemplatesFolder(); };
    activity.restart = [this] { restart(); };
    activity.setSync = [this](bool wanted) { return setSync(wanted); };
    activity.openSettings = [this](std::optional<int> tab) { showSettings(tab); };
    activity.level = [recording] {
        const auto running = recording.lock();
        return running ? running->level() : 0.0f;
    };
}

void TovikApp::toggleRecording() {
    // The consent notice before a first recording is the recording controller's.
    services_.recording->toggleRecording();
    refreshStatusMenu();
}

void TovikApp::markMoment() {
    // A mark within a second of another joins it, and still sounds: the user hears every press.
    if (services_.recording->markMoment()) {
        services_.playSound("Tink");
    } else {
        QApplication::beep();
    }
    refreshStatusMenu();
}

std::optional<std::filesystem::path> TovikApp::chooseTranscript() {
    const auto chosen = services_.choose(localizedText("choose.panel", "Kies een transcript (.md of .json)."),
                                         localizedText("choose.panel.prompt", "Kies"), libraryRoot(),
                                         "*.json *.md", false);
    if (chosen.empty()) {
        return std::nullopt;
    }
    auto transcript = chosen.front();
    transcript.replace_extension(".json");
    return transcript;
}

void TovikApp::chooseRecording(const std::optional<std::filesystem::path>& transcript) {
    const auto chosen = transcript ? transcript : chooseTranscript();
    std::error_code error;
    if (!chosen || !std::filesystem::is_regular_file(*chosen, error)) {
        return;
    }
    lastTranscript_ = chosen;
    auto audio = *chosen;
    audio.replace_extension(".m4a");
    if (std::filesystem::is_regular_file(audio, error)) {
        lastRecording_ = audio;
        services_.recording->setLastRecording(audio);
    }
    refreshStatusMenu();
    services_.revealInMainWindow(*chosen, false);
}

void TovikApp::selectRecording(const std::filesystem::path& folder) {
    const auto transcript = folder / (folder.filename().string() + ".json");
    std::error_code error;
    lastTranscript_ = std::filesystem::is_regular_file(transcript, error) ? std::optional(transcript) : std::nullopt;
    lastRecording_ = audioFile(folder);
    services_.recording->setLastRecording(lastRecording_);
    refreshStatusMenu();
}

void TovikApp::transcribeFile() {
    const auto files =
        services_.choose(localizedText("panel.transcribe.message", "Kies een of meer audiobestanden om te transcriberen."),
                         localizedText("panel.transcribe.prompt", "Transcribeer"), libraryRoot(),
                         "*.m4a *.mp3 *.wav *.caf *.aac *.flac *.ogg *.opus *.aiff *.mp4 *.mov *.m4v *.mkv *.webm",
                         true);
    if (files.empty()) {
        return;
    }
    const auto root = libraryRoot();
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error) {
        ask({localizedText("transcribe.none", "Geen transcriptie"),
             localizedText("transcribe.folderFailed", "Kan de opnamemap %@ niet maken.", {root.string()}),
             {"OK"}});
        return;
    }
    for (const auto& file : files) {
        services_.recording->importFile(file);
    }
    refreshStatusMenu();
}

void TovikApp::nameSpeakers() {
    const auto transcript = currentTranscript() ? currentTranscript() : chooseTranscript();
    if (transcript) {
        services_.openMainWindowOn(*transcript, true);
    }
}

void TovikApp::openOrExplain(const std::filesystem::path& folder) {
    if (!services_.openWithDesktop(folder)) {
        ask({localizedText("folder.notOpened", "Map niet geopend"),
             localizedText("folder.notOpened.text", "Kan %@ niet openen.", {folder.string()}),
             {"OK"}});
    }
}

void TovikApp::openTemplatesFolder() {
    openOrExplain(templatesFolderWithExamples());
}

void TovikApp::askForPasteAccess() {
    // Synthetic key presses need no permission here, only an X display with XTest: what a
    // second use can still offer is a restart, for a display that gained it.
    if (pasteAccessRequested_) {
        restart();
        return;
    }
    pasteAccessRequested_ = true;
    refreshStatusMenu();
}

bool TovikApp::busyForSync() const {
    const auto& recording = *services_.recording;
    return recording.isRecording() || Activity::shared().transcribing() || summarizing_ || finishing_ > 0 ||
           recording.finishing() > 0;
}

bool TovikApp::busyForRestart() const {
    return busyForSync() || dictation_->isCapturing() || dictation_->isBusy();
}

void TovikApp::restart() {
    if (busyForRestart()) {
        ask({localizedText("restart.busy", "Nog niet herstarten"),
             localizedText("restart.busy.text",
                           "Tovik is bezig. Herstart Tovik als de opname, transcriptie of samenvatting klaar is."),
             {"OK"}});
        return;
    }
    if (!services_.relaunch(QCoreApplication::applicationPid())) {
        ask({localizedText("restart.failed", "Herstarten mislukt"), "", {"OK"}});
        return;
    }
    quit();
}

void TovikApp::showSettings(std::optional<int> tab) {
    services_.openSettings(tab);
}

void TovikApp::showICloudPendingNotice(const std::filesystem::path&, std::optional<std::error_code> cause) {
    auto& shared = sharedDefaults();
    if (shared.boolValue(PreferenceKey::iCloudPendingNoticeShown).value_or(false)) {
        return;
    }
    shared.setBool(PreferenceKey::iCloudPendingNoticeShown, true);
    const std::string reason = sync_ ? sync_->pendingUploadReason(cause) : std::string();
    ask({localizedText("icloud.pending.title", "Nog niet in de synchronisatiemap"),
         (reason.empty() ? "" : reason + " ") +
             localizedText("icloud.pending.text",
                           "Je opname staat veilig op deze computer en staat gewoon in Tovik: je kunt hem afspelen, "
                           "transcriberen, hernoemen en verwijderen. Tovik zet hem in de synchronisatiemap zodra dat "
                           "lukt."),
         {"OK"}});
}

}  // namespace tovik
