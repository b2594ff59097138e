// The recording view's rename: the sheet of name and colour, and the new name and colour stored
// through the library. The host hears of the new folder as soon as the rename is done and may
// replace this view then (its library refresh may even have done so before): the colour is
// written all the same.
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
class PlayerModel;

class DetailRename : public QObject {
    Q_OBJECT
public:
    // `onMoved`, the host's action that learns of the folder's new place, is read when a rename
    // is saved; the sheet shows over `host`.
    DetailRename(DetailRecording& shown, Library& library, PlayerModel& player,
                 std::function<void(const std::string&)> showError,
                 const std::function<void(const std::filesystem::path&)>& onMoved, QWidget* host);

    // Refused while the recording is busy.
    void openRename();
    void saveNameAndColor(const std::string& name, TapeColor color);

private:
    DetailRecording& shown_;
    Library& library_;
    PlayerModel& player_;
    std::function<void(const std::string&)> showError_;
    const std::function<void(const std::filesystem::path&)>& onMoved_;
    QWidget* host_;
};

}  // namespace tovik
