// Qt's own texts (the file dialogs' buttons and labels, a text field's menu, the key names of menu
// shortcuts) in the interface language, from the translations the system's Qt installs.
#pragma once

#include <string>

namespace tovik {

// Installs Qt's translation of `languageCode` for the rest of the run; false when the system has
// none (Qt's texts then stay English). Called once the language is chosen, before any window.
bool installQtTranslations(const std::string& languageCode);

}  // namespace tovik
