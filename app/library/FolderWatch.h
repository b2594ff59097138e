// Watches one recording folder with inotify and says what happened to it: moved to a new place
// (found again by device and inode in its old parent or the library's root), changed inside, or
// gone. A move into a trash folder, or to a place outside the library, counts as a deletion.
#pragma once

#include <QObject>

#include <filesystem>
#include <functional>

class QSocketNotifier;

namespace tovik {

class FolderWatch : public QObject {
    Q_OBJECT
public:
    // `root` is the library's folder; an empty root looks only in the old parent.
    FolderWatch(const std::filesystem::path& folder, const std::filesystem::path& root, QObject* parent = nullptr);
    ~FolderWatch() override;

    const std::filesystem::path& folder() const { return folder_; }
    bool isWatching() const { return fd_ >= 0 && wd_ >= 0; }

    std::function<void(const std::filesystem::path&)> onMove = [](const std::filesystem::path&) {};
    std::function<void()> onChange = [] {};
    std::function<void()> onDelete = [] {};

    // Where a folder with this device and inode now lies, looking in its old parent, the root and one level
    // below `root`; empty when it is not found.
    static std::filesystem::path findMoved(dev_t device, ino_t inode, const std::filesystem::path& oldParent,
                                           const std::filesystem::path& root);
    // Whether the path lies in a desktop trash ("Trash/files", ".Trash-<uid>", ".Trash").
    static bool isInTrash(const std::filesystem::path& path);

private:
    void readEvents();
    void moved();
    void gone();

    std::filesystem::path folder_;
    std::filesystem::path root_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int fd_ = -1;
    int wd_ = -1;
    bool deleted_ = false;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tovik
