// Handing a file, a folder, a page or a mail to the desktop, and hearing whether anything took it:
// xdg-open and xdg-email say so only by their exit status (3: no program for it), which the main
// thread never waits for; QDesktopServices would call their start a success.
#pragma once

#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <vector>

class QObject;

namespace tovik {

// Runs the desktop's helper (found on PATH) with the arguments as a list, never through a shell,
// and tells `done` on the main thread whether it exited with 0; `done` is dropped when `context`
// is gone by then. The helper's output goes where Tovik's goes.
void runDesktopHelper(const QString& program, const QStringList& arguments, QObject* context,
                      std::function<void(bool opened)> done);

// The address (a file, a folder, a page) with the desktop's program for it, through xdg-open.
void openWithDesktop(const QUrl& address, QObject* context, std::function<void(bool opened)> done);
void openWithDesktop(const std::filesystem::path& path, QObject* context, std::function<void(bool opened)> done);

// Selects the files in the desktop's file manager (org.freedesktop.FileManager1); where none
// answers, opens the folder of the first with xdg-open. `done` hears whether either worked.
void showInFileManager(const std::vector<std::filesystem::path>& files, QObject* context,
                       std::function<void(bool shown)> done);

}  // namespace tovik
