// A small share menu of our own for a file Tovik made to be shared (the desktop has no sharing
// picker): mail it, save a copy, show it in its folder, or copy it to the clipboard. A mail that
// no mail program takes is told, with the other ways offered.
#pragma once

#include "app/shell/Alert.h"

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
    // `folderNotOpened` tells that neither the file manager nor the desktop's opener showed the
    // folder; `ask` shows alerts.
    ShareMenu(ShareItem item, std::function<void(const std::filesystem::path&)> folderNotOpened, AlertPresenter ask,
              QWidget* parent = nullptr);

private:
    void mail();
    void showInFolder();

    ShareItem item_;
    std::function<void(const std::filesystem::path&)> folderNotOpened_;
    AlertPresenter ask_;
};

}  // namespace tovik
