// The user-visible texts of transcripts and their documents, by message key with the Dutch
// default beside it, the "%@" formatter, and the locale documents are written in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

// The product's web address at the end of the credit line of every transcript document.
inline constexpr const char* productWebAddress = "tovik.app";

struct TranscriptText {
    std::string key;
    std::string dutch;
};

// Every key this subsystem looks up, with its Dutch default.
const std::vector<TranscriptText>& transcriptTexts();

// The text for a key: the installed string table's entry when it has one, else the Dutch
// default; an unknown key gives itself.
std::string localizedText(const std::string& key);

// Installs the application's string table (absent entries fall back to the Dutch default);
// an empty function removes it.
void setTextLookup(std::function<std::optional<std::string>(const std::string& key)> lookup);

// Fills "%@" in order and "%1$@", "%2$@" by position; "%%" gives "%". A placeholder without a
// value is left out.
std::string formatText(const std::string& format, const std::vector<std::string>& values);

// The locale of dates and language names in documents ("nl" until the application sets the
// first of its preferred localisations).
std::string preferredLocale();
void setPreferredLocale(const std::string& locale);

}  // namespace tovik
