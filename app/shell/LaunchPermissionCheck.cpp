#include "app/shell/LaunchPermissionCheck.h"

#include "app/strings/StringTable.h"

namespace tovik {

std::optional<Alert> launchPermissionAlert(bool microphoneMissing, bool systemAudioMissing) {
    std::string lines;
    if (microphoneMissing) {
        lines = localizedText("permcheck.mic", "Microfoon: Tovik hoort jou niet bij opnemen en dicteren.");
    }
    if (systemAudioMissing) {
        lines += (lines.empty() ? "" : "\n") +
                 localizedText("permcheck.system",
                               "Geluid van je computer: de andere kant van een gesprek komt niet in je opnames.");
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    Alert alert{localizedText("permcheck.title", "Tovik mist toestemming"),
                lines + "\n\n" +
                    localizedText("permcheck.text",
                                  "Geef Tovik toegang in Instellingen. Daar zie je per toestemming wat er nodig is."),
                {localizedText("permcheck.open", "Open instellingen…"), localizedText("button.later", "Later")}};
    alert.offersSuppression = true;
    return alert;
}

}  // namespace tovik
