// The services' texts (UTF-8 std::string) and paths as Qt's widgets and menus take them.
#pragma once

#include <QString>

#include <filesystem>
#include <string>

namespace tovik {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }
inline QString qs(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Tab titles, menu items and check boxes read "&" as a mnemonic; names from files show it as typed.
inline QString literal(const std::string& text) { return qs(text).replace('&', QStringLiteral("&&")); }

}  // namespace tovik
