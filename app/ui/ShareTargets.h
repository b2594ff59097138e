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
class QObject;
class QWidget;

namespace tovik {

struct ShareMail {
    std::string subject;
    std::string body;
    std::vector<std::filesystem::path> attachments;
};

// The arguments of xdg-email for a mail.
QStringList emailArguments(const ShareMail& mail);
// Hands the mail to xdg-email (found on PATH); `done` hears on the main thread whether a mail
// program took it, unless `context` is gone by then.
void composeEmail(const ShareMail& mail, QObject* context, std::function<void(bool opened)> done);

// The clipboard content of files: their URLs (text/uri-list) and the file managers' own form.
QMimeData* fileClipboardData(const std::vector<std::filesystem::path>& files);
// Asks the desktop to open the file with an application of the user's choice (the OpenURI portal
// with its chooser), else with the default application; `done` as above.
void openWithChooser(const std::filesystem::path& file, QObject* context, std::function<void(bool opened)> done);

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
