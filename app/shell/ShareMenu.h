// A small share menu of our own for a file Tovik made to be shared (the desktop has no sharing
// picker): mail it, save a copy, show it in its folder, or copy it to the clipboard.
#pragma once

#include <QMenu>

#include <filesystem>
#include <functional>
#include <string>

namespace tovik {

struct ShareItem {
    std::filesystem::path file;
    std::string subject;  // the mail's subject: the recording's title
    std::string message;  // the mail's body
};

class ShareMenu : public QMenu {
    Q_OBJECT
public:
    // `openFolder` opens a folder with the desktop's file manager, for desktops whose file
    // manager takes no request to show one file; it answers whether that worked.
    ShareMenu(ShareItem item, std::function<bool(const std::filesystem::path&)> openFolder, QWidget* parent = nullptr);

private:
    void mail();
    void saveCopy();
    void showInFolder();
    void copyToClipboard();

    ShareItem item_;
    std::function<bool(const std::filesystem::path&)> openFolder_;
};

}  // namespace tovik
