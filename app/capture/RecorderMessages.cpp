#include "app/capture/RecorderMessages.h"

#include "app/files/RecordingSidecar.h"

#include <cstdio>
#include <system_error>

extern "C" {
#include <libavutil/error.h>
}

namespace tovik {

namespace {

std::string decimal(int64_t value) {
    return std::to_string(value);
}

}  // namespace

std::string recordingStopMessage(const RecordingStopReason& reason) {
    switch (reason.kind) {
    case RecordingStopReason::Kind::writeFailed:
        // "error.writeFailed"
        return "Schrijven naar het opnamebestand mislukt (fout " + decimal(reason.status) +
               "). De opname is gestopt; wat tot nu toe is opgenomen, blijft bewaard.";
    case RecordingStopReason::Kind::diskFull:
        // "error.diskFull"
        return "De schijf is bijna vol (nog " + decimal(reason.freeBytes / 1'000'000) +
               " MB vrij). De opname is gestopt; wat tot nu toe is opgenomen, blijft bewaard.";
    case RecordingStopReason::Kind::tooLong:
        break;
    }
    // "error.tooLong"
    return "De opname is na 12 uur gestopt, de langste opname die Tovik maakt. Wat is opgenomen, blijft "
           "bewaard. Start een nieuwe opname om verder op te nemen.";
}

std::optional<std::string> diskSpaceShortMessage(std::optional<int64_t> freeBytes, int64_t needed) {
    if (!freeBytes || (*freeBytes > 999'999'999 && *freeBytes >= needed)) {
        return std::nullopt;
    }
    const int64_t shown = needed > 1'000'000'000 ? needed : 1'000'000'000;
    // "error.diskStart"
    return "Te weinig schijfruimte om op te nemen: nog " + decimal(*freeBytes / 1'000'000) +
           " MB vrij, Tovik heeft minstens " + decimal(shown / 1'000'000) +
           " MB nodig. Maak ruimte vrij en probeer opnieuw.";
}

std::string captureFailureMessage(CaptureStep step, int status) {
    // "step.createDevice", "step.ioProc"
    const char* name = step == CaptureStep::createStream ? "Opnameapparaat maken" : "Audiocallback maken";
    // "error.coreAudio"
    return std::string(name) + " mislukt (fout " + decimal(status) + ").";
}

std::string tapFailedMessage(int status) {
    // "error.tap"
    return "Systeemaudio opnemen lukt niet (fout " + decimal(status) +
           "). Controleer bij Instellingen > Geluid of er een uitvoerapparaat is en of de geluidsserver draait.";
}

std::string noMicrophoneMessage() {
    // "error.noMicRecord"
    return "Geen microfoon gevonden. Kies een microfoon in het menu Microfoon of in Instellingen > Geluid.";
}

std::string noDeviceMessage() {
    // "error.noDevice"
    return "Geen audioapparaat gevonden. Kies een invoerapparaat in Instellingen > Geluid.";
}

std::string startFailedMessage(int status) {
    // "error.startFailed"
    return "Opname starten mislukt (fout " + decimal(status) +
           "). Controleer bij Instellingen > Geluid of de microfoon en de geluidsserver werken.";
}

std::string microphoneSwitchFailedMessage(const std::string& reason) {
    // "error.micSwitch"
    return "Wisselen van microfoon is mislukt: " + reason +
           " De opname is gestopt; wat tot nu toe is opgenomen, blijft bewaard.";
}

std::string soundServerLostMessage() {
    // "error.soundServerLost"
    return "De verbinding met de geluidsserver is verbroken en kwam niet terug. De opname is gestopt; wat tot "
           "nu toe is opgenomen, blijft bewaard.";
}

std::string statusExplained(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (status < 0) {
        av_strerror(status, text, sizeof text);
    } else {
        std::snprintf(text, sizeof text, "%s", std::generic_category().message(status).c_str());
    }
    return std::to_string(status) + ": " + text;
}

std::string fileCreateMessage(const std::filesystem::path& folder, int status) {
    // A capture file named without a folder is made in the working folder: name that one.
    std::error_code ignored;
    const std::filesystem::path shown = folder.empty() ? std::filesystem::current_path(ignored) : folder;
    // "error.fileCreate"
    return "Kan het opnamebestand niet maken in " + shown.string() + " (fout " + statusExplained(status) + ").";
}

std::string convertFailedMessage(int status, const std::filesystem::path& cafPath) {
    // "error.convert"
    return "Omzetten naar .m4a mislukt (fout " + statusExplained(status) +
           "). Het .caf-bestand blijft staan: " + cafPath.string();
}

std::string convertMissingMessage(int status, const std::filesystem::path& cafPath) {
    return "Omzetten naar .m4a mislukt (fout " + statusExplained(status) + "). Er is geen opnamebestand: " +
           cafPath.string();
}

std::string emptyCaptureMessage(const std::filesystem::path& cafPath) {
    return "Omzetten naar .m4a mislukt: het opnamebestand bevat nog geen geluid. Het .caf-bestand blijft staan: " +
           cafPath.string();
}

std::string convertOntoItselfMessage(const std::filesystem::path& cafPath) {
    return "Omzetten naar .m4a mislukt: het opnamebestand heeft al de naam van het resultaat. Het bestand blijft "
           "staan: " + cafPath.string();
}

void removePartialRecording(const std::filesystem::path& captureFile) {
    std::error_code error;
    std::filesystem::remove(captureFile, error);
    removeRecordingFolderIfBare(captureFile.parent_path());
}

void removeRecordingFolderIfBare(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return;
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name != sidecarFileName && name != ".DS_Store") {
            return;
        }
    }
    std::filesystem::remove_all(folder, error);
}

}  // namespace tovik
