/*
 * Builds the Dutch texts a user sees when a recording cannot start, stops by itself or cannot be
 * converted, and clears away what a failed start left behind. Each text goes through localizedText
 * with a key, a Dutch wording and the values for its placeholders: %@ where there is one value,
 * %1$@ and %2$@ where there are two. The values must therefore stay in the order of those numbers.
 * The functions share no state and can be called in any order, except that the capture file has to
 * be gone before its folder can count as bare.
 */
#include "app/capture/RecorderMessages.h"

#include "app/files/RecordingSidecar.h"
#include "app/strings/StringTable.h"

#include <cstdio>
#include <system_error>

extern "C" {
#include <libavutil/error.h>
}

namespace tovik {

namespace {

// Whole megabytes, cut toward zero, as the disk-space texts give them.
int64_t megabytes(int64_t bytes) {
    // Decimal megabytes: 734,900,000 bytes give 734.
    return bytes / 1'000'000;
}

}  // namespace

// Uses only the field of the reason that belongs to its kind: the status for a failed write, the
// free bytes for a full disk.
std::string recordingStopMessage(const RecordingStopReason& reason) {
    switch (reason.kind) {
    case RecordingStopReason::Kind::writeFailed:
        return localizedText("error.writeFailed",
                             "Schrijven naar het opnamebestand mislukt (fout %@). De opname is gestopt; wat tot nu toe "
                             "is opgenomen, blijft bewaard.",
                             {int64_t{reason.status}});
    case RecordingStopReason::Kind::diskFull:
        return localizedText("error.diskFull",
                             "De schijf is bijna vol (nog %@ MB vrij). De opname is gestopt; wat tot nu toe is "
                             "opgenomen, blijft bewaard.",
                             {megabytes(reason.freeBytes)});
    // Leaves the switch for the text below it, so the function still returns a text if the kind
    // matches none of the cases.
    case RecordingStopReason::Kind::tooLong:
        break;
    }
    return localizedText("error.tooLong",
                         "De opname is na 12 uur gestopt, de langste opname die Tovik maakt. Wat is opgenomen, blijft "
                         "bewaard. Start een nieuwe opname om verder op te nemen.");
}

// Applies two limits at once: the caller's need and a fixed floor of 1,000,000,000 bytes.
// Recording may start only when the free space reaches both.
std::optional<std::string> diskSpaceShortMessage(std::optional<int64_t> freeBytes, int64_t needed) {
    // The test for a missing value comes first because the rest dereferences it. Unknown free
    // space does not block the start.
    if (!freeBytes || (*freeBytes > 999'999'999 && *freeBytes >= needed)) {
        return std::nullopt;
    }
    // The text names the stricter of the two limits. With 400,000,000 needed and 700,000,000 free
    // it says 700 MB free and 1000 MB required; quoting the 400 would contradict the refusal.
    const int64_t shown = needed > 1'000'000'000 ? needed : 1'000'000'000;
    return localizedText("error.diskStart",
                         "Te weinig schijfruimte om op te nemen: nog %1$@ MB vrij, Tovik heeft minstens %2$@ MB "
                         "nodig. Maak ruimte vrij en probeer opnieuw.",
                         {megabytes(*freeBytes), megabytes(shown)});
}

// The step's name is localized on its own and then placed in the sentence as its first value. Any
// step other than createStream gets the audio callback's name, so a new step needs its own branch
// here.
std::string captureFailureMessage(CaptureStep step, int status) {
    const std::string name = step == CaptureStep::createStream
                                 ? localizedText("step.createDevice", "Opnameapparaat maken")
                                 : localizedText("step.ioProc", "Audiocallback maken");
    return localizedText("error.coreAudio", "%1$@ mislukt (fout %2$@).", {name, status});
}

std::string tapFailedMessage(int status) {
    return localizedText("error.tap",
                         "Systeemaudio opnemen lukt niet (fout %@). Controleer of de geluidsserver draait en Tovik "
                         "toegang geeft tot het systeemgeluid.",
                         {status});
}

std::string noMicrophoneMessage() {
    return localizedText("error.noMicRecord",
                         "Geen microfoon gevonden. Kies een microfoon in het menu Microfoon of in de "
                         "geluidsinstellingen.");
}

std::string noDeviceMessage() {
    return localizedText("error.noDevice",
                         "Geen audioapparaat gevonden. Kies een invoerapparaat in de geluidsinstellingen.");
}

std::string startFailedMessage(int status) {
    return localizedText("error.startFailed",
                         "Opname starten mislukt (fout %@). Controleer of de geluidsserver draait en Tovik toegang "
                         "heeft tot microfoon en systeemgeluid.",
                         {status});
}

// The reason lands between a colon and the start of a new sentence, so it should be a complete
// sentence with its own full stop.
std::string microphoneSwitchFailedMessage(const std::string& reason) {
    return localizedText("error.micSwitch",
                         "Wisselen van microfoon is mislukt: %@ De opname is gestopt; wat tot nu toe is opgenomen, "
                         "blijft bewaard.",
                         {reason});
}

std::string soundServerLostMessage() {
    return localizedText("error.soundServerLost",
                         "De verbinding met de geluidsserver is verbroken en kwam niet terug. De opname is gestopt; "
                         "wat tot nu toe is opgenomen, blijft bewaard.");
}

std::string statusExplained(int status) {
    // Zero-filled, so it is a valid empty string before either branch writes to it.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (status < 0) {
        av_strerror(status, text, sizeof text);
    } else {
        // Zero takes this branch along with the positive numbers. An explanation longer than the
        // buffer is cut short and still terminated.
        std::snprintf(text, sizeof text, "%s", std::generic_category().message(status).c_str());
    }
    return std::to_string(status) + ": " + text;
}

std::string fileCreateMessage(const std::filesystem::path& folder, int status) {
    // A capture file named without a folder is made in the working folder: name that one.
    std::error_code ignored;
    // With an error code, current_path returns an empty path on failure instead of throwing, so
    // the message still appears, only without a folder name.
    const std::filesystem::path shown = folder.empty() ? std::filesystem::current_path(ignored) : folder;
    return localizedText("error.fileCreate", "Kan het opnamebestand niet maken in %1$@ (fout %2$@).",
                         {shown.string(), statusExplained(status)});
}

// Both the explained status and the path are filled in, so the user can find the capture that was
// kept.
std::string convertFailedMessage(int status, const std::filesystem::path& cafPath) {
    return localizedText("error.convert", "Omzetten naar .m4a mislukt (fout %1$@). Het .caf-bestand blijft staan: %2$@",
                         {statusExplained(status), cafPath.string()});
}

std::string convertMissingMessage(int status, const std::filesystem::path& cafPath) {
    return localizedText("error.convertMissing",
                         "Omzetten naar .m4a mislukt (fout %1$@). Er is geen opnamebestand: %2$@",
                         {statusExplained(status), cafPath.string()});
}

// Takes no status: the sentence itself states the cause.
std::string emptyCaptureMessage(const std::filesystem::path& cafPath) {
    return localizedText("error.convertEmpty",
                         "Omzetten naar .m4a mislukt: het opnamebestand bevat nog geen geluid. Het .caf-bestand "
                         "blijft staan: %@",
                         {cafPath.string()});
}

std::string convertOntoItselfMessage(const std::filesystem::path& cafPath) {
    return localizedText("error.convertOntoItself",
                         "Omzetten naar .m4a mislukt: het opnamebestand heeft al de naam van het resultaat. Het "
                         "bestand blijft staan: %@",
                         {cafPath.string()});
}

// The file goes first, since its presence would make the folder count as in use. If removing it
// fails, the error is dropped and the folder stays for the same reason.
void removePartialRecording(const std::filesystem::path& captureFile) {
    std::error_code error;
    std::filesystem::remove(captureFile, error);
    removeRecordingFolderIfBare(captureFile.parent_path());
}

// A folder that cannot be opened is left alone. That covers the empty path which parent_path gives
// for a capture file named without a folder, so the working folder is not touched.
void removeRecordingFolderIfBare(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return;
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Any other name, a subfolder included, means the folder holds something else and must
        // stay.
        if (name != sidecarFileName && name != ".DS_Store") {
            return;
        }
    }
    // Reached for an empty folder too. remove_all is needed because the sidecar may still be
    // inside, and a plain remove fails on a folder with contents.
    std::filesystem::remove_all(folder, error);
}

}  // namespace tovik
