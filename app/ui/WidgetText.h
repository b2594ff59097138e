// The services' texts (UTF-8 std::string) as the widgets take them.
#pragma once

#include <QString>

#include <string>

namespace tovik {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// Tab titles, menu items and check boxes read "&" as a mnemonic; names from files show it as typed.
inline QString literal(const std::string& text) { return qs(text).replace('&', QStringLiteral("&&")); }

}  // namespace tovik
