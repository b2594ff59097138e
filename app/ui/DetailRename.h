// The recording view's rename: the sheet of name and colour, and the new name and colour stored
// through the library, the colour before the host hears of the new folder.
#pragma once

#include "app/library/Recording.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace tovik {

class DetailRecording;
class Library;

class DetailRename : public QObject {
    Q_OBJECT
public:
    // `onMoved` tells the host of the folder's new place; the sheet shows over `host`.
    DetailRename(DetailRecording& shown, Library& library, std::function<void(const std::string&)> showError,
                 std::function<void(const std::filesystem::path&)> onMoved, QWidget* host);

    // Refused while the recording is busy.
    void openRename();
    void saveNameAndColor(const std::string& name, TapeColor color);

private:
    DetailRecording& shown_;
    Library& library_;
    std::function<void(const std::string&)> showError_;
    std::function<void(const std::filesystem::path&)> onMoved_;
    QWidget* host_;
};

}  // namespace tovik
