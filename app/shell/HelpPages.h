// The help pages among the program's resources, opened in the browser: the first use marks the
// help as opened for good, and the tray's help item loses its subtitle.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovik {

class ShellContext;

// The help page in `language` among the resources (else the English one, else the Dutch one).
std::optional<std::filesystem::path> helpPage(const std::filesystem::path& resources, const std::string& language);

class HelpPages {
public:
    explicit HelpPages(ShellContext& context) : context_(context) {}

    void showHelp();
    void showTemplateHelp();
    // The page in the interface's language, at `anchor` when one is given.
    void openHelp(const std::string& anchor);

    // Whether the help item shows its subtitle: until the help was first opened, read when the
    // tray menu is built.
    bool subtitleShows() const { return subtitle_; }
    void readSubtitle();

private:
    ShellContext& context_;
    bool subtitle_ = true;
};

}  // namespace tovik
