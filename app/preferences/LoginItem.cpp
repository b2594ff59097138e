#include "app/preferences/LoginItem.h"

#include "app/preferences/AppLanguage.h"
#include "speech/runtime/platform/FileOps.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

// Where builds before the installed desktop entry wrote the login item.
fs::path earlierLoginItemFile() { return loginItemFile().parent_path() / "tovik.desktop"; }

void removeEntry(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    if (error) {
        throw std::system_error(error, file.string());
    }
}

}  // namespace

// Named as the application's desktop entry, as a desktop's own autostart settings name it.
fs::path loginItemFile() {
    return preferencesFolder().parent_path() / "autostart" / (std::string(TOVIK_BUNDLE_IDENTIFIER) + ".desktop");
}

void setLoginItem(bool on, const fs::path& program) {
    const auto file = loginItemFile();
    if (!on) {
        removeEntry(file);
        removeEntry(earlierLoginItemFile());
        return;
    }
    // The desktop entry's Exec quoting: in double quotes, \ " ` $ take a backslash, which the
    // entry's string escaping then doubles; a field code's % is written twice.
    std::string quoted = "\"";
    for (const char c : program.string()) {
        if (c == '\\') {
            quoted += "\\\\\\\\";
        } else if (c == '"' || c == '`' || c == '$') {
            quoted += std::string("\\\\") + c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += "\"";
    fs::create_directories(file.parent_path());
    writeFileAtomically(file, "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Tovik\n"
                              "Icon=" TOVIK_BUNDLE_IDENTIFIER "\n"
                              "Exec=env TOVIK_LOGIN_ITEM=1 " + quoted + "\n"
                              "X-GNOME-Autostart-enabled=true\n"
                              "NoDisplay=true\n");
    removeEntry(earlierLoginItemFile());
}

bool isLoginItem() {
    std::error_code error;
    return fs::exists(loginItemFile(), error) || fs::exists(earlierLoginItemFile(), error);
}

}  // namespace tovik
