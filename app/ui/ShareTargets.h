// Where a shared file can go on a Linux desktop, in place of a system sharing picker: a mail
// composer through xdg-email (subject, body and the file attached), a copy saved elsewhere, the
// file shown in the file manager, the file on the clipboard, or the file opened with an
// application the desktop offers. Every outside program gets its arguments as a list, never
// through a shell.
#pragma once

#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QMenu;
class QMimeData;
class QWidget;

namespace tovik {

struct ShareMail {
    std::string subject;
    std::string body;
    std::vector<std::filesystem::path> attachments;
};

// The arguments of xdg-email for a mail.
QStringList emailArguments(const ShareMail& mail);
// Starts xdg-email (found on PATH); false when it could not be started.
bool composeEmail(const ShareMail& mail);

// The clipboard content of files: their URLs (text/uri-list) and the file managers' own form.
QMimeData* fileClipboardData(const std::vector<std::filesystem::path>& files);
// Selects the files in the desktop's file manager (org.freedesktop.FileManager1), else opens
// the folder of the first.
void showInFileManager(const std::vector<std::filesystem::path>& files);
// Asks the desktop to open the file with an application of the user's choice (the OpenURI portal
// with its chooser), else with the default application.
void openWithChooser(const std::filesystem::path& file);

// The share menu for files: what each entry does is the caller's, the menu only offers them.
struct ShareMenuActions {
    std::function<void()> email;
    std::function<void()> saveCopy;
    std::function<void()> showInFolder;
    std::function<void()> copyFile;
    std::function<void()> openWith;
};
QMenu* makeShareMenu(const ShareMenuActions& actions, QWidget* parent);

}  // namespace tovik
