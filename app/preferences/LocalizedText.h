// A user-visible text: its message key and its Dutch default, kept together so the string
// table can look the key up. Until the table exists every text reads as its Dutch default.
#pragma once

#include <string>
#include <vector>

namespace tovik {

struct LocalizedText {
    const char* key;
    const char* dutch;
};

std::string localized(const LocalizedText& text);

// Fills "%@" (the next argument), "%1$@" ... (an argument by position) and "%%" (a percent sign).
// A placeholder without an argument stays empty.
std::string localized(const LocalizedText& text, const std::vector<std::string>& arguments);

}  // namespace tovik
