// The recording view's delete: the question before the recording goes, its move to the trash
// through the library, and the player's forgetting it.
#pragma once

#include <QObject>

#include <functional>
#include <string>

class QWidget;

namespace tovik {

class DetailRecording;
class Library;
class PlayerModel;

class DetailDeletion : public QObject {
    Q_OBJECT
public:
    // `onDeleted` tells the host that the recording went; the question shows over `host` and asks
    // `syncIsOn` whether the recording leaves the other devices too.
    DetailDeletion(const DetailRecording& shown, Library& library, PlayerModel& player, std::function<bool()> syncIsOn,
                   std::function<void(const std::string&)> showError, std::function<void()> onDeleted, QWidget* host);

    // Refused while the recording is busy.
    void confirmDelete();
    void trashRecording();

private:
    const DetailRecording& shown_;
    Library& library_;
    PlayerModel& player_;
    std::function<bool()> syncIsOn_;
    std::function<void(const std::string&)> showError_;
    std::function<void()> onDeleted_;
    QWidget* host_;
};

}  // namespace tovik
