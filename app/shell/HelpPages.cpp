/*
 * Looks up the help page for the interface's language and hands it to xdg-open as a file address.
 * showHelp and showTemplateHelp both end in openHelp, which adds the anchor and shows a dialog
 * when no page is found or it could not be opened. Of the two, only showHelp stores the help as
 * opened and clears the subtitle flag, which readSubtitle derives from that stored value.
 */
#include "app/shell/HelpPages.h"

#include "app/models/DirectConfig.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/presentation/DesktopOpener.h"
#include "app/shell/ShellContext.h"
#include "app/strings/StringTable.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>

namespace tovik {

std::optional<std::filesystem::path> helpPage(const std::filesystem::path& resources, const std::string& language) {
    // Dutch and English are written; another language reads the English page.
    for (const std::string& code : {language, std::string("en"), std::string("nl")}) {
        // For "de" this tries help/de, then help/en, then help/nl; for "en" a missing English page
        // is just looked for twice.
        auto page = resources / "help" / code / "index.html";
        std::error_code error;
        // With the error_code overload an unreadable path counts as no file, so the next language
        // is tried instead of an exception being thrown.
        if (std::filesystem::is_regular_file(page, error)) {
            return page;
        }
    }
    return std::nullopt;
}

// A preference not stored yet counts as not opened, so the subtitle shows.
void HelpPages::readSubtitle() { subtitle_ = !sharedDefaults().boolValue(PreferenceKey::helpOpened).value_or(false); }

void HelpPages::showHelp() {
    // Stored before the page is opened, so the help counts as opened even when openHelp then
    // fails.
    sharedDefaults().setBool(PreferenceKey::helpOpened, true);
    if (subtitle_) {
        subtitle_ = false;
        context_.refreshTray();
    }
    openHelp({});
}

void HelpPages::showTemplateHelp() { openHelp("templates"); }

void HelpPages::openHelp(const std::string& anchor) {
    const auto page = helpPage(DirectConfig::resourcesFolder(), preferredLanguageCode());
    if (!page) {
        const std::string folder = (DirectConfig::resourcesFolder() / "help").string();
        std::fprintf(stderr, "Tovik: no help pages in %s\n", folder.c_str());
        context_.ask({localizedText("help.missing", "Geen hulppagina's"),
                      localizedText("help.missing.text",
                                    "De hulppagina's van Tovik zijn niet geïnstalleerd; ze horen in %@. Installeer "
                                    "Tovik opnieuw om ze terug te krijgen.",
                                    {folder}),
                      {"OK"}});
        return;
    }
    QUrl address = QUrl::fromLocalFile(QString::fromStdString(page->string()));
    if (!anchor.empty()) {
        // Set as the fragment, because a # inside the path given to fromLocalFile would be encoded
        // as part of the file name.
        address.setFragment(QString::fromStdString(anchor));
    }
    // The callback gets its own copy, since page is a local of this call.
    const std::string file = page->string();
    runDesktopHelper(QStringLiteral("xdg-open"), {address.toString(QUrl::FullyEncoded)}, QCoreApplication::instance(),
                     [this, file](bool opened) {
        if (opened) return;
        // Either xdg-open is missing or it found no program for web pages (its status 3).
        const bool missing = QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
        std::fprintf(stderr, "Tovik: xdg-open did not open the help\n");
        context_.ask({localizedText("help.notOpened", "Hulp niet geopend"),
                      missing ? localizedText("help.notOpened.text",
                                              "Tovik kon geen browser openen (xdg-open ontbreekt). Open de hulp zelf: %@",
                                              {file})
                              : localizedText("help.notOpened.noBrowser",
                                              "Geen programma op deze computer opent webpagina's. Open de hulp zelf in "
                                              "een browser: %@",
                                              {file}),
                      {"OK"}});
    });
}

}  // namespace tovik
